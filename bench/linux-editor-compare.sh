#!/usr/bin/env bash
# Two builds of the Linux editor side by side in one run: runs
# bench/linux-editor-bench.sh on BEFORE and on AFTER in turn, ROUNDS (3)
# times each, and prints the median of every CPU and memory figure of both
# and their ratio. A report for people, not a test.
#
#   bench/linux-editor-compare.sh BEFORE_BUILD AFTER_BUILD
#   ROUNDS=3 SECONDS_PER_PHASE=10 JALV_SECONDS=10 bench/linux-editor-compare.sh /tmp/old/build/linux build/linux
# Each build folder needs libvexo_ui.a and bundles/brume-vexo.lv2 with the
# editor (for one, a checkout of an older revision built with
# `ninja -C build/linux libvexo_ui.a bundles/brume-vexo.lv2/brume-vexo.so
# bundles/brume-vexo.lv2/brume-vexo-editor bundles/brume-vexo.lv2/manifest.ttl
# vexo_lv2_presets`). The bench program and this script are the working
# tree's for both, so only the plug-in's side differs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 2 ] || { echo "usage: $0 BEFORE_BUILD AFTER_BUILD" >&2; exit 2; }
before=$(cd "$1" && pwd)
after=$(cd "$2" && pwd)
rounds=${ROUNDS:-3}
export OPENS=${OPENS:-1} JALV_OPENS=${JALV_OPENS:-1}
export SECONDS_PER_PHASE=${SECONDS_PER_PHASE:-10} JALV_SECONDS=${JALV_SECONDS:-10}
work=$(mktemp -d /tmp/vexo-editor-compare.XXXXXX)
trap 'rm -rf "$work"' EXIT

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for ((r = 1; r <= rounds; r++)); do
  for which in before after; do
    echo "round $r of $rounds: $which" >&2
    build=$before
    [ "$which" = after ] && build=$after
    BUILD=$build "$root/bench/linux-editor-bench.sh" >"$work/$which-$r.txt" 2>"$work/$which-$r.err" ||
      { cat "$work/$which-$r.err" >&2; exit 1; }
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# Every row of the bench's table whose value is a CPU share or a size:
# "measure<TAB>number" per row.
rows() { awk -F'|' 'NF >= 4 && $3 ~ /(% of a core|MB)/ {
  m = $2; gsub(/^ +| +$/, "", m); v = $3; gsub(/^ +/, "", v); split(v, w, " "); print m "\t" w[1] }' "$1"; }
for f in "$work"/*-*.txt; do rows "$f" >"$f.rows"; done

median() { sort -g | awk '{v[NR] = $1} END {if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
echo
echo "Linux editor, before: $before, after: $after"
echo "$(nproc) cores, load average $load_before at the start and $load_after at the end;"
echo "medians of $rounds rounds each, the two builds alternating; % of one core or MB (PSS)"
echo
printf '| %-100s | %-8s | %-8s | %-12s |\n' "measure" "before" "after" "after/before"
printf '|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..102})" "----------" "----------" "--------------"
cut -f1 "$work/before-1.txt.rows" | while IFS= read -r measure; do
  b=$(cat "$work"/before-*.txt.rows | awk -F'\t' -v m="$measure" '$1 == m {print $2}' | median)
  a=$(cat "$work"/after-*.txt.rows | awk -F'\t' -v m="$measure" '$1 == m {print $2}' | median)
  ratio=$(awk -v a="$a" -v b="$b" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}')
  printf '| %-100s | %-8s | %-8s | %-12s |\n' "$measure" "$b" "$a" "$ratio"
done
