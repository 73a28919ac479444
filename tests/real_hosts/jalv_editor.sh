#!/usr/bin/env bash
# The editor in a real LV2 host: jalv (jalv.gtk3 by default) runs the built
# LV2 bundle on a dummy JACK server, and the test checks what a user would
# see and do: the editor page appears inside jalv's window showing the
# plug-in's values, a mouse drag on the Cutoff knob changes the plug-in (jalv
# prints the Modulated Cutoff output port following it), the new output value
# comes back into the page, and closing jalv ends the editor's processes.
#
# The page is a copy of the bundle's with tests/linux_editor/probe.js added,
# which keeps the document title (the helper's window name) saying what the
# page shows: "probe values 15 0 7 248 ... knob0 X Y".
#
#   jalv_editor.sh LV2_BUNDLE PROBE_JS OUT_DIR [FRONT-END]
# Runs on an X display (the CTest test starts it under xvfb-run); leaves
# OUT_DIR/editor-in-jalv.png (after loading) and
# OUT_DIR/editor-in-jalv-dragged.png (after the drag): jalv's window.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/jalv_session.sh"

if [ $# -lt 3 ]; then
  echo "usage: $0 LV2_BUNDLE PROBE_JS OUT_DIR [FRONT-END]" >&2
  exit 2
fi
bundle=$1 probe=$2 out=$3 frontend=${4:-jalv.gtk3}
for tool in "$frontend" jackd jack_wait xdotool xwininfo import stdbuf; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/install-deps.sh installs it)"; exit 1; }
done
[ -n "${DISPLAY:-}" ] || { echo "FAIL: no X display (run under xvfb-run)"; exit 1; }

work=$(mktemp -d /tmp/vexo-jalv-test.XXXXXX)
finish() {
  jalv_session_end
  if [ "${failed:-1}" != 0 ]; then
    echo "--- jalv's output (last lines)"; tail -20 "$work/jalv.out" 2>/dev/null
    echo "--- jalv's errors"; tail -40 "$work/jalv.err" 2>/dev/null
  fi
  rm -rf "$work"
}
trap finish EXIT
failed=1
fail() {
  echo "FAIL: $*"
  exit 1
}

# The bundle with the probe in its page, alone in a folder for LV2_PATH.
copy=$work/lv2/$(basename "$bundle")
mkdir -p "$work/lv2"
cp -r "$bundle" "$copy" || fail "cannot copy $bundle"
"$here/../linux_editor/add-probe.sh" "$probe" "$copy" || fail "cannot add the probe to $copy"

jalv_session_begin "$work" || fail "no JACK server"
# --print-controls: jalv prints the output ports ("cutoff_mod = 248.000000").
jalv_session_open "$work/lv2" "$frontend" --print-controls

# 1. The editor appears with the host's values (Cutoff 15, LFO Amount 0,
#    LFO Speed 7, Modulated Cutoff 248) and the rate JACK runs at.
window=$(jalv_session_wait_window '^probe values' 120) || fail "no editor window titled \"probe ...\" appeared"
end=$((SECONDS + 60))
until [[ "$(jalv_session_title "$window")" == "probe values 15 0 7 248 "*" rate 48000 "* ]]; do
  [ "$SECONDS" -lt "$end" ] || fail "the page does not show the host's values: $(jalv_session_title "$window")"
  sleep 0.2
done
title=$(jalv_session_title "$window")
echo "editor window $window: $title"

# It lies inside a window of jalv's process and is mapped (viewable).
inside=
for w in $(jalv_session_ancestry "$window" | tail -n +2); do
  [ "$(xdotool getwindowpid "$w" 2>/dev/null)" = "$JALV_SESSION_PID" ] && inside=$w
done
[ -n "$inside" ] || fail "the editor window is not inside a window of jalv (pid $JALV_SESSION_PID)"
echo "inside jalv's window $inside ($(jalv_session_title "$inside"))"
xwininfo -id "$window" | grep -q 'Map State: IsViewable' || fail "the editor window is not viewable"

# The helper runs under jalv, with WebKit's processes under it.
processes=$(for p in $(jalv_session_descendants); do echo "$p:$(jalv_session_name "$p")"; done)
echo "processes under jalv: $(echo $processes)"
grep -q ':brume-vexo-edit' <<<"$processes" || fail "no brume-vexo-editor process under jalv"

mkdir -p "$out"
jalv_session_screenshot "$inside" "$out/editor-in-jalv.png" || fail "no screenshot"
echo "screenshot: $out/editor-in-jalv.png"

# jalv has printed the Modulated Cutoff as 248, and nothing else yet.
before=$(grep -c '^cutoff_mod = ' "$work/jalv.out")
[ "$before" -gt 0 ] || fail "jalv printed no cutoff_mod line"
others=$(grep '^cutoff_mod = ' "$work/jalv.out" | grep -v '^cutoff_mod = 248.000000$' | head -3)
[ -z "$others" ] || fail "cutoff_mod was not 248 before the drag: $others"
mark=$(wc -l <"$work/jalv.out")

# 2. Drag the Cutoff knob down by 30 pixels (10 pixels a step): 15 -> 12.
read -r ox oy < <(jalv_session_origin "$window")
read -r kx ky < <(sed -n 's/.* knob0 \([0-9]*\) \([0-9]*\).*/\1 \2/p' <<<"$title")
[ -n "$ox" ] && [ -n "$kx" ] || fail "no knob position (window at '$ox $oy', title '$title')"
x=$((ox + kx)) y=$((oy + ky))
echo "dragging the Cutoff knob at $x,$y on the screen down by 30 pixels"
xdotool mousemove "$x" "$y" sleep 0.2 mousedown 1 sleep 0.2 \
  mousemove "$x" $((y + 10)) sleep 0.2 mousemove "$x" $((y + 20)) sleep 0.2 \
  mousemove "$x" $((y + 30)) sleep 0.2 mouseup 1 || fail "xdotool could not drag"

# jalv prints the Modulated Cutoff of Cutoff 12 (12 * 16 + 8 = 200) ...
end=$((SECONDS + 60))
until tail -n +$((mark + 1)) "$work/jalv.out" | grep -q '^cutoff_mod = 200.000000$'; do
  [ "$SECONDS" -lt "$end" ] || fail "jalv never printed cutoff_mod = 200 after the drag"
  sleep 0.2
done
# ... after only the values of the steps in between, going down.
after=$(tail -n +$((mark + 1)) "$work/jalv.out" | sed -n 's/^cutoff_mod = //p' | uniq | tr '\n' ' ')
echo "jalv printed cutoff_mod after the drag: $after"
previous=248
for v in $after; do
  case "$v" in 248.000000 | 232.000000 | 216.000000 | 200.000000) ;; *) fail "unexpected cutoff_mod $v" ;; esac
  [ "${v%.*}" -le "$previous" ] || fail "cutoff_mod went up again during the drag: $after"
  previous=${v%.*}
done

# 3. The page shows the new Cutoff and the output value jalv sent back.
end=$((SECONDS + 30))
until [[ "$(jalv_session_title "$window")" == "probe values 12 0 7 200 "* ]]; do
  [ "$SECONDS" -lt "$end" ] || fail "the page does not show Cutoff 12 and 200: $(jalv_session_title "$window")"
  sleep 0.2
done
echo "editor window now: $(jalv_session_title "$window")"
jalv_session_screenshot "$inside" "$out/editor-in-jalv-dragged.png" || fail "no screenshot"
echo "screenshot: $out/editor-in-jalv-dragged.png"

# 4. Closing jalv ends it cleanly and ends every process it started.
seen=$(jalv_session_descendants)
jalv_session_close || fail "jalv did not end"
status=$JALV_SESSION_STATUS
[ "$status" -lt 128 ] || fail "jalv ended by signal $((status - 128)) while closing"
end=$((SECONDS + 10))
while [ -n "$(jalv_session_alive $seen)" ]; do
  [ "$SECONDS" -lt "$end" ] || fail "still running 10 s after jalv ended: $(jalv_session_alive $seen)"
  sleep 0.2
done
echo "jalv ended with status $status; no process of the editor is left"

# 5. Opening the plug-in (jalv applies its default state) and everything
# after logged no error: jalv prints the plug-in's log:Error lines as
# "error: ...".
errors=$(cat "$work/jalv.out" "$work/jalv.err" 2>/dev/null | grep -i 'error:' | head -5)
[ -z "$errors" ] || fail "jalv's output has errors: $errors"
echo "jalv's output has no error line"

failed=0
echo "PASS: the editor in $frontend"
