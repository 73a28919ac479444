#!/usr/bin/env bash
# Speed of the editor host's synchronous calls under Wine, against the
# stand-in browser runtime: median and 99th percentile of a value set by the
# host's thread and of a page edit reaching the front-end. Needs a built
# Windows tree (scripts/build.sh). Extra argument: the number of calls.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tests=$root/build/windows/tests
# One Wine session on the Xvfb display, begun and ended around the program.
WINEDEBUG=-all xvfb-run -a "$root/scripts/wine-session.sh" run wine "$tests/ui_host_bench.exe" "$root/build/windows/bundles/brume-vexo.lv2" \
  "$tests/webview2_standin/EmbeddedBrowserWebView.dll" "$@"
