#!/usr/bin/env bash
# Runs an end-to-end editor test program: starts the browser side of the
# stand-in runtime's bridge (tests/page/bridge.mjs: the real page in
# Chromium), hands its port to the program through VEXO_STANDIN_BRIDGE, and
# stops the browser side when the program ends.
#   tests/editor_e2e.sh COMMAND...   (COMMAND: the test program, under Wine)
# CTest runs it inside the Windows tests' Wine session (started on the Xvfb
# display by the wine_session fixture); it starts no session of its own.
set -euo pipefail
if [ -z "${DISPLAY:-}" ]; then
  echo "the editor windows need an X display: run the tests under xvfb-run -a" >&2
  exit 1
fi
here=$(cd "$(dirname "$0")" && pwd)
"$here/page/install.sh"
port_file=$(mktemp)
rm -f "$port_file"
node "$here/page/bridge.mjs" "$port_file" &
bridge=$!
trap 'kill $bridge 2>/dev/null || true; rm -f "$port_file"' EXIT
for _ in $(seq 1 300); do
  [ -s "$port_file" ] && break
  kill -0 $bridge 2>/dev/null || { echo "the browser bridge ended before it listened" >&2; exit 1; }
  sleep 0.1
done
[ -s "$port_file" ] || { echo "the browser bridge did not start within 30 s" >&2; exit 1; }
VEXO_STANDIN_BRIDGE=$(cat "$port_file") "$@"
