#!/usr/bin/env bash
# Makes the page tools ready to run: Node.js, npm and Chromium present, and
# playwright-core (pinned in package-lock.json; it brings no browser)
# installed into tests/page/node_modules when missing or out of date.
set -euo pipefail
cd "$(dirname "$0")"
for tool in node npm; do
  command -v "$tool" >/dev/null || { echo "page tools: $tool is not installed" >&2; exit 1; }
done
chromium=${CHROMIUM:-/usr/bin/chromium}
[ -x "$chromium" ] || { echo "page tools: no Chromium at $chromium (scripts/install-deps.sh installs it)" >&2; exit 1; }
if [ ! -f node_modules/playwright-core/package.json ] ||
   [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --prefer-offline --no-audit --no-fund >&2
fi
