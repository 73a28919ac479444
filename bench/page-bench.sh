#!/usr/bin/env bash
# What the editor page costs the browser, the landed page against the one in
# the working tree: extracts resources/editor/ at a git revision (default
# HEAD) into a temporary folder and runs bench/page-bench.mjs on it and on
# resources/editor/, side by side. Other arguments go to page-bench.mjs.
#   bench/page-bench.sh [REVISION] [--seconds S] [--rounds R]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
revision=HEAD
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
  revision=$1
  shift
fi
"$root/tests/page/install.sh"
export CHROMIUM=${CHROMIUM:-/usr/bin/chromium}
before=$(mktemp -d)
trap 'rm -rf "$before"' EXIT
git -C "$root" archive "$revision" resources/editor | tar -x -C "$before"
node "$root/bench/page-bench.mjs" "$before/resources/editor" "$root/resources/editor" "$@"
