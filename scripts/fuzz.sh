#!/usr/bin/env bash
# Builds the fuzz targets (state decoders, editor page messages, the Linux
# editor's helper lines, host call sequences on the LV2, VST3 and CLAP
# plug-ins) with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, makes a seed corpus with
# the encoders and runs each target for FUZZ_SECONDS (default 60), as many
# side by side as there are cores (or FUZZ_JOBS). Any crash,
# sanitizer report or leak makes it fail.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${FUZZ_SECONDS:-60}
build=build/fuzz

CC=clang CXX=clang++ cmake -G Ninja -S . -B $build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEXO_TESTS=OFF -DVEXO_FUZZ=ON -DVEXO_SANITIZE=address,undefined
cmake --build $build --target fuzz_tar_decode fuzz_state_map_decode fuzz_state_archive_decode \
  fuzz_plugin_state_load fuzz_ui_page_message fuzz_helper_link fuzz_lv2_calls fuzz_vst3_calls fuzz_clap_calls fuzz_seeds

rm -rf $build/seeds && $build/tests/fuzz/fuzz_seeds $build/seeds
mkdir -p $build/seeds/ui $build/seeds/helper $build/seeds/calls
printf 's 1 41200000' >$build/seeds/ui/set
printf 'b 0X2 3F800000' >$build/seeds/ui/begin
printf 'g' >$build/seeds/ui/get
printf 'm hello' >$build/seeds/ui/message
printf '\001window 4194307\nloaded\npage s 00000001 41200000\npage m a\\nb\\\\c\n' >$build/seeds/helper/lines

# Each target runs in one process on one core, so as many run side by side as
# there are cores; each one's report is printed whole when it ends.
run() {  # target seed-folder
  local corpus=$build/corpus/$1 log=$build/fuzz_$1.log rc=0
  mkdir -p "$corpus"
  {
    echo "--- fuzz_$1 for ${seconds}s"
    $build/tests/fuzz/fuzz_$1 -max_total_time="$seconds" -print_final_stats=1 -detect_leaks=1 \
      -artifact_prefix=$build/ "$corpus" "$build/seeds/$2" >"$log" 2>&1 || rc=$?
    grep -E '^(stat::number_of_executed_units|stat::new_units_added|Done|SUMMARY)' "$log" || true
    if [ $rc -ne 0 ]; then
      echo "fuzz_$1 failed (exit $rc); the input is in $build/ (crash-*, leak-*, oom-*)"
      tail -40 "$log"
    fi
  } >"$build/fuzz_$1.report"
  return $rc
}
targets=(
  "tar_decode tar" "state_map_decode map" "state_archive_decode archive" "plugin_state_load state"
  "ui_page_message ui" "helper_link helper"
  # host call sequences on the plug-ins, from no seeds
  "lv2_calls calls" "vst3_calls calls" "clap_calls calls"
)
side_by_side=${FUZZ_JOBS:-$(nproc)}
declare -A running=()
status=0
finish_one() {
  local pid rc=0
  wait -n -p pid "${!running[@]}" || rc=$?
  cat "$build/fuzz_${running[$pid]}.report"
  [ $rc -eq 0 ] || status=1
  unset "running[$pid]"
}
for row in "${targets[@]}"; do
  read -r target seeds <<<"$row"
  while [ ${#running[@]} -ge "$side_by_side" ]; do finish_one; done
  run "$target" "$seeds" &
  running[$!]=$target
done
while [ ${#running[@]} -gt 0 ]; do finish_one; done
exit $status
