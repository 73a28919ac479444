#!/usr/bin/env bash
# Runs the plug-in developers' conformance tools on the built bundles when
# they are present in ../shared/tools (prebuilt, not part of this
# repository): Steinberg's VST3 validator and moduleinfo tool on the Linux
# and the Windows bundle, free-audio's clap-info on the Linux and the Windows
# CLAP module (its report read with jq), and Tracktion's pluginval at
# strictness 10 on both Linux bundles.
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
# clap-info loads a .clap, creates and activates its plug-in and reports it
# as JSON (../shared/tools/README.md); what must hold, reduced to lines: one
# plug-in with our ID, the four parameters with the VST3 IDs, flags, ranges
# and defaults (current = default in a new instance), one mono main input
# and output, and a state that saves. It reports a crash only by the
# missing JSON (under Wine, with winedbg off, by exit code 5).
clap_expected=$(
  echo "plugins 1"
  echo "id org.brume-audio.vexo name Vexo"
  echo "params 4"
  printf '0x%x Cutoff 0..15 default 15 current 15 auto,stepped\n' 1784049613
  printf '0x%x LFO Amount 0..15 default 0 current 0 auto,stepped\n' 394330366
  printf '0x%x LFO Speed 0..15 default 7 current 7 auto,stepped\n' 793359101
  printf '0x%x Modulated Cutoff 0..255 default 248 current 248 readonly,stepped\n' 558397322
  echo "in 1: 1 mono CLAP_AUDIO_PORT_IS_MAIN"
  echo "out 1: 1 mono CLAP_AUDIO_PORT_IS_MAIN"
  echo "state saves: true"
)
clap_summary='"plugins \(.plugin_count)", (.plugins[0] |
  "id \(.descriptor.id) name \(.descriptor.name)",
  (.extensions["clap.params"] | "params \(.["param-count"])",
    (.["param-info"][] | "\(.id) \(.name) \(.values.min)..\(.values.max) default \(.values.default) current \(.values.current) \(.flags | sort | join(","))")),
  (.extensions["clap.audio-ports"] | ("input", "output") as $d |
    "\($d[:-3]) \(.["\($d)-port-count"]): \([.["\($d)-ports"][] | "\(.["channel-count"]) \(.["port-type"]) \(.flags.fields | join(","))"] | join("; "))"),
  "state saves: \((.extensions["clap.state"]["bytes-written"] // 0) > 0)")'
clap_info_check() {  # clap-info command...
  local json summary status
  command -v jq >/dev/null || { echo "jq is not installed (scripts/install-deps.sh installs it)"; return 1; }
  json=$("$@")
  status=$?
  [ "$status" = 0 ] || { echo "clap-info ended with status $status"; echo "$json" | head -20; return 1; }
  summary=$(jq -r "$clap_summary" <<<"$json") || { echo "no report from clap-info:"; echo "$json" | head -20; return 1; }
  if [ "$summary" != "$clap_expected" ]; then
    echo "clap-info's report differs (< expected, > reported):"
    diff <(echo "$clap_expected") <(echo "$summary")
    return 1
  fi
  echo "SUCCESS"
  echo "$summary"
  # Reported, not required: the GUI APIs offered to clap-info's host (which
  # offers no extension, so no timer or descriptor support on Linux).
  jq -r '"gui: " + (.plugins[0].extensions["clap.gui"] | if .implemented then (.api_supported | join(",")) else "none" end)' \
    <<<"$json"
}
if [ -x "$tools/clap-info" ]; then
  check "clap-info, Linux CLAP" clap_info_check "$tools/clap-info" "$linux/brume-vexo/brume-vexo.clap"
else
  echo "skipped: clap-info, Linux CLAP (no $tools/clap-info)"
fi
check "VST3 validator, Linux bundle" "$tools/vst3-validator" -e "$linux/brume-vexo.vst3"
check "moduleinfo.json, Linux bundle" "$tools/vst3-moduleinfotool" -validate -path "$linux/brume-vexo.vst3"
# The Windows tools run in a Wine session of their own (no display needed),
# ended before anything else starts one (scripts/wine-session.sh).
if "$root/scripts/wine-session.sh" begin; then
  windows_vst3=$(WINEDEBUG=-all winepath -w "$windows/brume-vexo.vst3")
  check "VST3 validator, Windows bundle" env WINEDEBUG=-all wine "$tools/vst3-validator.exe" -e "$windows_vst3"
  check "moduleinfo.json, Windows bundle" env WINEDEBUG=-all wine "$tools/vst3-moduleinfotool.exe" -validate -path \
    "$windows_vst3"
  if [ -f "$tools/clap-info.exe" ]; then
    # winedbg off: a crash then ends clap-info.exe with status 5 instead of a
    # dump on stdout.
    check "clap-info, Windows CLAP" clap_info_check env WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d \
      wine "$tools/clap-info.exe" "$(WINEDEBUG=-all winepath -w "$windows/brume-vexo/brume-vexo.clap")"
  else
    echo "skipped: clap-info, Windows CLAP (no $tools/clap-info.exe)"
  fi
else
  echo "FAILED: no Wine session for the Windows tools"
  status=1
fi
"$root/scripts/wine-session.sh" end || status=1
check "pluginval, Linux VST3" xvfb-run -a "$tools/pluginval" --strictness-level 10 --validate "$linux/brume-vexo.vst3"
check "pluginval, Linux LV2" xvfb-run -a "$tools/pluginval" --strictness-level 10 --validate "$linux/brume-vexo.lv2"
exit $status
