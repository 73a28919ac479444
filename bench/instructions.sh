#!/usr/bin/env bash
# Instructions that Vexo costs a real LV2 host, counted with callgrind:
#   - lv2file, 256-sample blocks: net instructions per sample;
#   - lv2apply, which calls run with one sample at a time: net instructions
#     per run call.
# "Net" is the host's run with Vexo minus the same run with the project's
# pass-through plug-in (bench/null_lv2.cpp), so host, file and start-up costs
# cancel. Instruction counts are steady where timings on a shared machine are
# not.
#
# Usage: bench/instructions.sh [build dir, default build/linux] [seconds of audio, default 2]
# The build dir must be configured with -DVEXO_BENCH=ON and built.
set -euo pipefail

build=$(cd "${1:-build/linux}" && pwd)
seconds=${2:-2}
rate=48000
vexo_uri=https://brume-audio.org/plugins/vexo
null_uri=https://brume-audio.org/plugins/vexo-null

for tool in valgrind:valgrind lv2file:lv2file lv2apply:lilv-utils sox:sox; do
  command -v "${tool%%:*}" >/dev/null || {
    echo "installing ${tool#*:}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${tool#*:}" >/dev/null
  }
done
for bundle in "$build/bundles/brume-vexo.lv2" "$build/bench/bundles/vexo-null.lv2"; do
  [ -d "$bundle" ] || { echo "missing $bundle: build with -DVEXO_BENCH=ON first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LV2_PATH="$build/bundles:$build/bench/bundles"
samples=$((rate * seconds))
sox -n -r $rate -c 1 -b 32 -e floating-point "$work/in.wav" synth "$seconds" pinknoise gain -8

# Total instructions of one command under callgrind.
count() {
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$@" >/dev/null 2>"$work/cg.log" \
    || { cat "$work/cg.log" >&2; exit 1; }
  sed -n 's/^summary: *\([0-9]*\).*/\1/p; s/^totals: *\([0-9]*\).*/\1/p' "$work/cg.out" | head -1
}

net() {  # net instructions of plug-in runs: $1 = divisor, the rest the host command with URI last
  local divisor=$1
  shift
  local with without
  with=$(count "$@" "$vexo_uri")
  without=$(count "$@" "$null_uri")
  awk -v a="$with" -v b="$without" -v d="$divisor" 'BEGIN { printf "%.1f (Vexo %d, pass-through %d)\n", (a - b) / d, a, b }'
}

echo "lv2file, 256-sample blocks, net instructions per sample over $samples samples:"
net "$samples" lv2file --ignore-clipping -b 256 -i "$work/in.wav" -o "$work/out.wav" \
  -p cutoff:9 -p lfo_amt:12 -p lfo_speed:10
echo "lv2apply, one sample per run, net instructions per run call over $samples calls:"
net "$samples" lv2apply -i "$work/in.wav" -o "$work/out2.wav" -c cutoff 9 -c lfo_amt 12 -c lfo_speed 10
