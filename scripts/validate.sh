#!/usr/bin/env bash
# Runs the plug-in developers' conformance tools on the built bundles when
# they are present in ../shared/tools (prebuilt, not part of this
# repository): Steinberg's VST3 validator and moduleinfo tool on the Linux
# and the Windows bundle, and Tracktion's pluginval at strictness 10 on both
# Linux bundles.
# Without the tools it says so and succeeds. Needs scripts/build.sh first.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tools=$(cd "$root/.." && pwd)/shared/tools
if [ ! -d "$tools" ]; then
  echo "skipped: no conformance tools at $tools"
  exit 0
fi
linux=$root/build/linux/bundles
windows=$root/build/windows/bundles
status=0
check() {  # name command...
  local name=$1 log
  shift
  log=$(mktemp)
  if "$@" >"$log" 2>&1; then
    echo "passed: $name ($(grep -E -o 'Result: [0-9]+ tests passed, [0-9]+ tests failed|^SUCCESS' "$log" | tail -1))"
  else
    echo "FAILED: $name"
    tail -40 "$log"
    status=1
  fi
  rm -f "$log"
}
check "VST3 validator, Linux bundle" "$tools/vst3-validator" -e "$linux/brume-vexo.vst3"
check "moduleinfo.json, Linux bundle" "$tools/vst3-moduleinfotool" -validate -path "$linux/brume-vexo.vst3"
# The Windows tools run in a Wine session of their own (no display needed),
# ended before anything else starts one (scripts/wine-session.sh).
if "$root/scripts/wine-session.sh" begin; then
  windows_vst3=$(WINEDEBUG=-all winepath -w "$windows/brume-vexo.vst3")
  check "VST3 validator, Windows bundle" env WINEDEBUG=-all wine "$tools/vst3-validator.exe" -e "$windows_vst3"
  check "moduleinfo.json, Windows bundle" env WINEDEBUG=-all wine "$tools/vst3-moduleinfotool.exe" -validate -path \
    "$windows_vst3"
else
  echo "FAILED: no Wine session for the Windows tools"
  status=1
fi
"$root/scripts/wine-session.sh" end || status=1
check "pluginval, Linux VST3" xvfb-run -a "$tools/pluginval" --strictness-level 10 --validate "$linux/brume-vexo.vst3"
check "pluginval, Linux LV2" xvfb-run -a "$tools/pluginval" --strictness-level 10 --validate "$linux/brume-vexo.lv2"
exit $status
