#!/usr/bin/env bash
# The Linux editor's costs, measured side by side in one run on the built
# bundle (a report for people, not a test; it fails only when it cannot
# measure):
#   - opening: from ui_host_create in a plain Xlib host window to the page
#     showing the values the host sent (median of OPENS opens), and from
#     starting jalv.gtk3 (a real LV2 host, on a dummy JACK server) to its
#     editor showing the plug-in's values (median of JALV_OPENS starts);
#   - memory: the proportional set size (PSS) of the editor helper and the
#     WebKit processes under it, once loaded and after the changes below;
#   - CPU time of those processes (and of the host) as % of one core, while
#     nothing changes (from 10 s after the page showed the values, when
#     WebKit has finished with the loaded page), while the host sends a new
#     Modulated Cutoff every 10 ms (the editor host passes 15 a second on),
#     and while nothing changes again (the page's trace of the recent sweep
#     scrolls out for its 4 s), SECONDS_PER_PHASE each;
#   - the same in jalv.gtk3 (JALV_SECONDS each, when JALV_OPENS is not 0):
#     the LFO at Amount 15 and Speed 15 and 5, and at Amount 0.
# The page is a copy of the bundle's with tests/linux_editor/probe.js in it,
# which writes what the page shows into the window title (during a sweep at
# most once a second).
#
#   bench/linux-editor-bench.sh                 (after cmake --build build/linux)
#   OPENS=10 JALV_OPENS=10 SECONDS_PER_PHASE=10 BUILD=build/linux bench/linux-editor-bench.sh
# With COMPARE=/path/to/another/brume-vexo-editor it then measures the CPU
# of that helper against the build's, alternating, ROUNDS (3) times each,
# and reports the medians and their ratio.
# Runs in an X server of its own (xvfb-run). Targets on the development
# machine: open under 1.5 s, under 250 MB, idle CPU near 0.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" != --in-x ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --in-x "$@"
fi
build=$(cd "${BUILD:-$root/build/linux}" && pwd)
opens=${OPENS:-10}
jalv_opens=${JALV_OPENS:-10}
phase=${SECONDS_PER_PHASE:-10}
bundle=$build/bundles/brume-vexo.lv2
[ -x "$bundle/brume-vexo-editor" ] || { echo "no built bundle with the editor at $bundle: cmake --build build/linux" >&2; exit 1; }
[ -f "$build/libvexo_ui.a" ] || { echo "no $build/libvexo_ui.a: cmake --build build/linux" >&2; exit 1; }

source "$root/tests/real_hosts/jalv_session.sh"
work=$(mktemp -d /tmp/vexo-editor-bench.XXXXXX)
finish() {
  jalv_session_end
  rm -rf "$work"
}
trap finish EXIT

# The host program, against the build's editor host.
g++ -std=c++20 -O2 -I"$root" "$root/bench/linux-editor-bench-host.cpp" "$build/libvexo_ui.a" -lX11 \
  -o "$work/host"

# The bundle with the probe in its page.
probed=$work/lv2/brume-vexo.lv2
mkdir -p "$work/lv2"
cp -r "$bundle" "$probed"
"$root/tests/linux_editor/add-probe.sh" "$root/tests/linux_editor/probe.js" "$probed"
# The probe rewrites the window's title for a new Modulated Cutoff at most
# once a second, so that what is measured during a sweep is the page's cost
# and not the probe's frame, layout and title change per value.
sed -i 's#</head>#<meta name="probe-title-ms" content="1000">\n</head>#' "$probed/index.html"

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "measuring: $opens opens in a plain X11 host, then one editor for 3 x $phase s ..." >&2
"$work/host" "$bundle" "$probed" "$opens" "$phase" >"$work/host.txt"

# Opens in jalv.gtk3: from starting the process to the page showing the
# plug-in's values (and the rate JACK runs at).
echo "measuring: $jalv_opens starts of jalv.gtk3 ..." >&2
jalv_times=()
if [ "$jalv_opens" -gt 0 ]; then
  jalv_session_begin "$work/jalv" 2>/dev/null
  for ((i = 1; i <= jalv_opens; i++)); do
    t0=$(date +%s.%N)
    jalv_session_open "$work/lv2" jalv.gtk3 2>/dev/null
    jalv_session_wait_window '^probe values 15 0 7 248 .* rate 48000 ' 60 >/dev/null ||
      { echo "jalv start $i: the editor did not show the values" >&2; exit 1; }
    t1=$(date +%s.%N)
    jalv_times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", b - a}')")
    jalv_session_close 2>/dev/null
    sleep 0.5
  done
fi
# CPU in jalv.gtk3 with the editor open (jalv passes output values on at
# its update rate, changed or not): the helper and the WebKit processes
# under jalv, and jalv itself, while the LFO sweeps at Amount 15 and Speed
# 15 and at Speed 5, and while nothing moves (Amount 0), Cutoff 8 each time.
ticks_of() {
  local total=0 pid f
  for pid in "$@"; do
    f=$(awk '{sub(/^.*\) /, ""); print $12 + $13}' "/proc/$pid/stat" 2>/dev/null) || continue
    total=$((total + ${f:-0}))
  done
  echo "$total"
}
jalv_cpu=()
jalv_seconds=${JALV_SECONDS:-$phase}
if [ "$jalv_opens" -gt 0 ]; then
  [ -n "$JALV_SESSION_WORK" ] || jalv_session_begin "$work/jalv" 2>/dev/null
  hz=$(getconf CLK_TCK)
  for setting in "15 15 sweeping fastest" "15 5 sweeping" "0 5 still"; do
    read -r amount speed what_ <<<"$setting"
    echo "measuring: jalv.gtk3, LFO Amount $amount, Speed $speed, $jalv_seconds s ..." >&2
    jalv_session_open "$work/lv2" jalv.gtk3 -c cutoff=8 -c lfo_amt="$amount" -c lfo_speed="$speed" 2>/dev/null
    jalv_session_wait_window '^probe values 8 ' 60 >/dev/null ||
      { echo "jalv: the editor did not show Cutoff 8" >&2; exit 1; }
    sleep 10  # WebKit done with the loaded page, the opening values scrolled out of the trace
    editor_pids=$(jalv_session_descendants | tr '\n' ' ')
    e0=$(ticks_of $editor_pids) j0=$(ticks_of "$JALV_SESSION_PID") t0=$(date +%s.%N)
    sleep "$jalv_seconds"
    e1=$(ticks_of $editor_pids) j1=$(ticks_of "$JALV_SESSION_PID") t1=$(date +%s.%N)
    jalv_cpu+=("$(awk -v a="$amount" -v s="$speed" -v w="$what_" -v e=$((e1 - e0)) -v j=$((j1 - j0)) -v hz="$hz" \
      -v t0="$t0" -v t1="$t1" 'BEGIN {span = t1 - t0; printf "%s|%s|%s|%.2f|%.2f", a, s, w, 100 * e / hz / span, 100 * j / hz / span}')")
    jalv_session_close 2>/dev/null
    sleep 0.5
  done
fi
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# ---------------------------------------------------------------------------
# The table

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
range() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 {lo = $1} {hi = $1} END {printf "%.2f-%.2f", lo, hi}'; }
host_opens=($(awk '$1 == "open" {print $3}' "$work/host.txt"))
host_closes=($(awk '$1 == "open" {print $5}' "$work/host.txt"))
mib() { awk -v k="$1" 'BEGIN {printf "%.1f MB", k / 1024}'; }
pss() { awk -v w="$1" -v n="$2" '$1 == "pss" && $2 == w && $3 == n {s += $5} END {print s + 0}' "$work/host.txt"; }
cpu() { awk -v p="$1" -v n="$2" '$1 == "cpu" && $2 == p && $3 == n {s += $5} END {printf "%.2f %%", s}' "$work/host.txt"; }

echo
echo "Linux editor, $(nproc) cores, load average $load_before at the start and $load_after at the end"
echo
printf '| %-74s | %-22s | %-14s |\n' "measure" "value" "target"
printf '|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..76})" "$(printf -- '-%.0s' {1..24})" "$(printf -- '-%.0s' {1..16})"
row() { printf '| %-74s | %-22s | %-14s |\n' "$1" "$2" "$3"; }
row "open, ui_host_create to page showing the values, median of ${#host_opens[@]}" \
    "$(median "${host_opens[@]}") s ($(range "${host_opens[@]}"))" "under 1.5 s"
if [ ${#jalv_times[@]} -gt 0 ]; then
  row "open, jalv.gtk3 start to page showing the values, median of ${#jalv_times[@]}" \
      "$(printf '%.3f' "$(median "${jalv_times[@]}")") s ($(range "${jalv_times[@]}"))" ""
fi
row "close, ui_host_destroy, median of ${#host_closes[@]}" "$(median "${host_closes[@]}") s" ""
# /proc cuts process names at 15 characters.
full() { case $1 in brume-vexo-edit) echo brume-vexo-editor ;; WebKitNetworkPr) echo WebKitNetworkProcess ;;
  WebKitWebProces) echo WebKitWebProcess ;; *) echo "$1" ;; esac; }
for name in brume-vexo-edit WebKitNetworkPr WebKitWebProces; do
  row "PSS loaded, $(full "$name")" "$(mib "$(pss loaded "$name")")" ""
done
row "PSS loaded, all three" "$(mib "$(pss loaded total)")" "under 250 MB"
row "PSS after $phase s of changes every 10 ms, all three" "$(mib "$(pss after-changes total)")" ""
for p in idle changes idle-after; do
  case $p in
    idle) what="CPU, nothing changes for $phase s" target="near 0" ;;
    changes) what="CPU, Modulated Cutoff every 10 ms for $phase s" target="" ;;
    idle-after) what="CPU, nothing changes again for $phase s" target="near 0" ;;
  esac
  for name in brume-vexo-edit WebKitNetworkPr WebKitWebProces; do
    row "$what, $(full "$name")" "$(cpu "$p" "$name") of a core" ""
  done
  row "$what, all three" "$(cpu "$p" editor-total) of a core" "$target"
  row "$what, the host (idle calls)" "$(cpu "$p" host) of a core" ""
done
for entry in "${jalv_cpu[@]}"; do
  IFS='|' read -r amount speed what_ editor_cpu jalv_own <<<"$entry"
  row "CPU in jalv.gtk3, $what_ (Amount $amount, Speed $speed) for $jalv_seconds s, helper and WebKit" \
      "$editor_cpu % of a core" ""
  row "CPU in jalv.gtk3, $what_ (Amount $amount, Speed $speed) for $jalv_seconds s, jalv itself" \
      "$jalv_own % of a core" ""
done
echo
echo "the page still showed the host's last value at the end: $(awk '$1 == "still-showing" {print $2}' "$work/host.txt")"
echo "the host calls ui_host_idle every 10 ms in every phase"

# ---------------------------------------------------------------------------
# Another helper against the build's, alternating in this run.
[ -n "${COMPARE:-}" ] || exit 0
[ -x "$COMPARE" ] || { echo "COMPARE=$COMPARE is not a program" >&2; exit 1; }
rounds=${ROUNDS:-3}
mkdir -p "$work/other"
cp "$COMPARE" "$work/other/brume-vexo-editor"
echo >&2
for ((r = 1; r <= rounds; r++)); do
  for which in other build; do
    echo "measuring: round $r of $rounds, the $which helper ..." >&2
    dir=$bundle
    [ "$which" = other ] && dir=$work/other
    "$work/host" "$dir" "$probed" 0 "$phase" | sed "s/^/$which /" >>"$work/compare.txt"
  done
done
echo
echo "CPU while the host sends a new Modulated Cutoff every 10 ms, % of one core, median of $rounds rounds of $phase s,"
echo "the two helpers alternating (other: $COMPARE)"
echo
printf '| %-22s | %-10s | %-10s | %-8s |\n' "process" "other" "build" "ratio"
printf '|%s|%s|%s|%s|\n' "------------------------" "------------" "------------" "----------"
for name in brume-vexo-edit WebKitNetworkPr WebKitWebProces editor-total; do
  values() { awk -v w="$1" -v n="$name" '$1 == w && $2 == "cpu" && $3 == "changes" && $4 == n {print $6}' "$work/compare.txt"; }
  o=$(median $(values other))
  b=$(median $(values build))
  label=$(full "$name")
  [ "$name" = editor-total ] && label="all three"
  printf '| %-22s | %-10s | %-10s | %-8s |\n' "$label" "$o" "$b" "$(awk -v o="$o" -v b="$b" 'BEGIN {if (b > 0) printf "%.2f", o / b; else print "-"}')"
done

