#!/usr/bin/env bash
# What the CLAP module costs against the LV2 module, in instructions per
# sample counted by callgrind in one harness (bench/format_cost.cpp): 256-sample
# blocks, without parameter moves and with Cutoff moving every 64 samples.
# Only the rendering is counted, and of it only the instructions inside the
# module (the test hosts' own event lists cost differently); both formats
# run side by side in one call.
#
# Usage: bench/format-cost.sh [build dir, default build/linux]
# The build dir must be configured with -DVEXO_BENCH=ON and built.
set -euo pipefail

build=$(cd "${1:-build/linux}" && pwd)
command -v valgrind >/dev/null || {
  echo "installing valgrind"
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends valgrind >/dev/null
}
harness=$build/bench/format_cost
[ -x "$harness" ] || { echo "missing $harness: build with -DVEXO_BENCH=ON first" >&2; exit 1; }
lv2=$build/bundles/brume-vexo.lv2/brume-vexo.so
clap=$build/bundles/brume-vexo/brume-vexo.clap
samples=$((48000 / 256 * 256))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

count() {  # format module mode: instructions of the module inside format_cost_render()
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" --toggle-collect='*format_cost_render*' \
    "$harness" "$@" >/dev/null 2>"$work/cg.log" || { cat "$work/cg.log" >&2; exit 1; }
  callgrind_annotate --threshold=100 "$work/cg.out" |
    awk -v obj="[$2]" 'index($0, obj) { gsub(",", "", $1); sum += $1 } END { printf "%d\n", sum }'
}

for mode in plain events; do
  a=$(count lv2 "$lv2" $mode)
  b=$(count clap "$clap" $mode)
  awk -v a="$a" -v b="$b" -v n="$samples" -v m="$mode" 'BEGIN {
    printf "%-6s LV2 %.1f, CLAP %.1f instructions per sample: CLAP/LV2 = %.3f\n", m, a / n, b / n, b / a }'
done
