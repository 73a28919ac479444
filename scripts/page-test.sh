#!/usr/bin/env bash
# Runs the editor page tests: the page from resources/editor/ in Debian's
# Chromium (headless), driven by playwright-core with node's test runner.
# Screenshots go to build/page-test/. Exits non-zero when a test fails.
#   scripts/page-test.sh screenshot PAGE.html OUT.png
# instead writes one 800 x 600 screenshot of the given page, alive with a
# stand-in host (the demo uses it on the built bundle).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = screenshot ]; then
  page=$(realpath "$2")
  out=$(realpath -m "$3")
fi
cd "$root/tests/page"

"$root/tests/page/install.sh"
export CHROMIUM=${CHROMIUM:-/usr/bin/chromium}

if [ "${1:-}" = screenshot ]; then
  exec node screenshot.mjs "$page" "$out"
fi

mkdir -p "$root/build/page-test"
node --test --test-concurrency=1 ./*.test.mjs
