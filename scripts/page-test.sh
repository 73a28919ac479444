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

for tool in node npm; do
  command -v "$tool" >/dev/null || { echo "page-test: $tool is not installed" >&2; exit 1; }
done
chromium=${CHROMIUM:-/usr/bin/chromium}
[ -x "$chromium" ] || { echo "page-test: no Chromium at $chromium (scripts/install-deps.sh installs it)" >&2; exit 1; }
export CHROMIUM=$chromium

# playwright-core only, pinned in package-lock.json; it brings no browser.
if [ ! -f node_modules/playwright-core/package.json ] ||
   [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --prefer-offline --no-audit --no-fund
fi

if [ "${1:-}" = screenshot ]; then
  exec node screenshot.mjs "$page" "$out"
fi

mkdir -p "$root/build/page-test"
node --test --test-concurrency=1 --test-reporter=spec ./*.test.mjs
