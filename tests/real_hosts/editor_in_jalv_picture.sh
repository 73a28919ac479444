#!/usr/bin/env bash
# The demo's picture of the editor in a real host: the built LV2 bundle as
# it ships (no test probe) in jalv.gtk3 on a dummy JACK server, photographed
# once the page has loaded and stopped changing. Fails when the editor does
# not appear inside jalv's window.
#
#   editor_in_jalv_picture.sh LV2_BUNDLE OUT.png
# Runs on an X display (scripts/demo.sh starts it under xvfb-run).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/jalv_session.sh"

if [ $# -ne 2 ]; then
  echo "usage: $0 LV2_BUNDLE OUT.png" >&2
  exit 2
fi
bundle=$(cd "$1" && pwd) || exit 1
picture=$2
[ -n "${DISPLAY:-}" ] || { echo "no X display (run under xvfb-run)" >&2; exit 1; }

work=$(mktemp -d /tmp/vexo-jalv-picture.XXXXXX)
finish() {
  jalv_session_end
  rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "editor in jalv: $*" >&2
  tail -20 "$work/jalv.err" >&2 2>/dev/null
  exit 1
}

# LV2_PATH holds this bundle only.
mkdir -p "$work/lv2"
ln -s "$bundle" "$work/lv2/$(basename "$bundle")"
jalv_session_begin "$work" || fail "no JACK server"
jalv_session_open "$work/lv2" jalv.gtk3

# The helper's window takes the page's <title> ("Vexo") once the page is
# parsed; jalv's own window has that name too, so look at the helper's class.
end=$((SECONDS + 120))
window=
while [ -z "$window" ]; do
  for w in $(xdotool search --class '^brume-vexo-editor$' 2>/dev/null); do
    [ "$(jalv_session_title "$w")" = Vexo ] && window=$w
  done
  [ -n "$window" ] && break
  [ "$SECONDS" -lt "$end" ] && jalv_session_running || fail "the editor's page did not load"
  sleep 0.2
done
inside=
for w in $(jalv_session_ancestry "$window" | tail -n +2); do
  [ "$(xdotool getwindowpid "$w" 2>/dev/null)" = "$JALV_SESSION_PID" ] && inside=$w
done
[ -n "$inside" ] || fail "the editor's window is not inside jalv's window"

# Loaded is not yet drawn: the page asks for the host's values and draws them
# in the next frames, and its peak history fills over 4 s. Take the picture
# when two screenshots half a second apart are the same (at most 20 s on).
mkdir -p "$(dirname "$picture")"
sleep 1
end=$((SECONDS + 20))
jalv_session_screenshot "$inside" "$work/a.png" || fail "no screenshot"
while :; do
  sleep 0.5
  jalv_session_screenshot "$inside" "$work/b.png" || fail "no screenshot"
  cmp -s "$work/a.png" "$work/b.png" && break
  [ "$SECONDS" -lt "$end" ] || break
  mv "$work/b.png" "$work/a.png"
done
cp "$work/b.png" "$picture"
echo "the editor in jalv.gtk3: $picture"
