# Runs the LV2 bundle in jalv, a real LV2 host, on a dummy JACK server of
# its own, and finds the editor's windows in the X display: the code that the
# jalv editor test, the demo's picture and the editor benchmark share.
# Sourced by bash scripts that already run on an X display (xvfb-run); it
# defines functions only and starts nothing by itself.
#
#   jalv_session_begin WORK          a JACK server with a name of its own,
#                                    which only this session's clients reach
#   jalv_session_open LV2_PATH [FRONT-END [ARGS...]]
#                                    jalv (default jalv.gtk3) with the plug-in;
#                                    its output goes to WORK/jalv.out and
#                                    WORK/jalv.err, line by line
#   jalv_session_close               ends jalv (SIGTERM, as a user's Ctrl+C);
#                                    its exit status in JALV_SESSION_STATUS
#   jalv_session_end                 ends everything the session started, by
#                                    process ID: jalv, whatever it started
#                                    (the editor helper, WebKit) and JACK
# Call jalv_session_end from an EXIT trap so that a failing script leaves no
# process behind (under `set -e` too: the exit statuses it waits for do not
# end it halfway, with JACK still running).

JALV_PLUGIN_URI=https://brume-audio.org/plugins/vexo
JALV_SESSION_WORK=
JALV_SESSION_JACKD=
JALV_SESSION_PID=
JALV_SESSION_STATUS=  # jalv's exit status, after jalv_session_close
# Every process seen under jalv (filled by jalv_session_descendants), so that
# what outlives jalv can still be found and ended.
JALV_SESSION_SEEN=()

jalv_session_log() { echo "[$(date +%T.%3N)] $*" >&2; }

# The process IDs under PID, children first, then theirs.
jalv_session_tree() {
  local pid=$1 child
  for child in $(pgrep -P "$pid"); do
    echo "$child"
    jalv_session_tree "$child"
  done
}

# Records and prints the processes under jalv now.
jalv_session_descendants() {
  local pid
  [ -n "$JALV_SESSION_PID" ] || return 0
  for pid in $(jalv_session_tree "$JALV_SESSION_PID"); do
    case " ${JALV_SESSION_SEEN[*]} " in *" $pid "*) ;; *) JALV_SESSION_SEEN+=("$pid") ;; esac
    echo "$pid"
  done
}

# The command name of PID ("" when it has gone or is a zombie).
jalv_session_name() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  case "${stat##*) }" in Z*) return 0 ;; esac
  cat "/proc/$1/comm" 2>/dev/null
}

# Those of the given processes that still run (not gone, not zombies).
jalv_session_alive() {
  local pid
  for pid in "$@"; do
    [ -n "$(jalv_session_name "$pid")" ] && echo "$pid"
  done
  return 0
}

jalv_session_begin() {
  JALV_SESSION_WORK=$1
  mkdir -p "$JALV_SESSION_WORK"
  # A server name of this run only; clients find it through the
  # environment, and none may start a server of its own instead.
  export JACK_DEFAULT_SERVER="vexo-test-$$-$RANDOM"
  export JACK_NO_START_SERVER=1
  jackd -n "$JACK_DEFAULT_SERVER" -r -d dummy -r 48000 -p 256 >"$JALV_SESSION_WORK/jackd.log" 2>&1 &
  JALV_SESSION_JACKD=$!
  if ! jack_wait -s "$JACK_DEFAULT_SERVER" -w -t 20 >/dev/null 2>&1; then
    jalv_session_log "the JACK server $JACK_DEFAULT_SERVER did not start:"
    cat "$JALV_SESSION_WORK/jackd.log" >&2
    return 1
  fi
  jalv_session_log "JACK server $JACK_DEFAULT_SERVER runs (pid $JALV_SESSION_JACKD)"
}

jalv_session_open() {
  local lv2_path=$1 frontend=${2:-jalv.gtk3}
  shift 2 || shift $#
  # stdbuf: jalv's stdout is a file here, and the lines are read while it runs.
  LV2_PATH=$lv2_path stdbuf -oL -eL "$frontend" "$@" "$JALV_PLUGIN_URI" \
    >"$JALV_SESSION_WORK/jalv.out" 2>"$JALV_SESSION_WORK/jalv.err" &
  JALV_SESSION_PID=$!
  jalv_session_log "$frontend runs (pid $JALV_SESSION_PID)"
}

# True while jalv runs.
jalv_session_running() {
  [ -n "$JALV_SESSION_PID" ] && [ -n "$(jalv_session_name "$JALV_SESSION_PID")" ]
}

# Ends jalv the way a user's Ctrl+C does and waits up to 10 s for it.
jalv_session_close() {
  local i
  [ -n "$JALV_SESSION_PID" ] || return 0
  jalv_session_descendants >/dev/null
  kill -TERM "$JALV_SESSION_PID" 2>/dev/null
  for ((i = 0; i < 100; i++)); do
    jalv_session_running || break
    sleep 0.1
  done
  if jalv_session_running; then
    jalv_session_log "jalv did not end within 10 s of SIGTERM"
    return 1
  fi
  JALV_SESSION_STATUS=0
  wait "$JALV_SESSION_PID" 2>/dev/null || JALV_SESSION_STATUS=$?
  JALV_SESSION_PID=
  return 0
}

jalv_session_end() {
  local pid left
  if [ -n "$JALV_SESSION_PID" ]; then
    jalv_session_descendants >/dev/null
    jalv_session_running && kill -KILL "$JALV_SESSION_PID" 2>/dev/null
    wait "$JALV_SESSION_PID" 2>/dev/null || true
    JALV_SESSION_PID=
  fi
  left=$(jalv_session_alive "${JALV_SESSION_SEEN[@]}")
  for pid in $left; do kill -KILL "$pid" 2>/dev/null; done
  if [ -n "$JALV_SESSION_JACKD" ]; then
    kill -TERM "$JALV_SESSION_JACKD" 2>/dev/null
    wait "$JALV_SESSION_JACKD" 2>/dev/null || true
    JALV_SESSION_JACKD=
  fi
  return 0
}

# ---------------------------------------------------------------------------
# Windows

# The first window whose name matches the extended regular expression,
# waiting up to SECONDS for it; prints its ID (decimal), or fails.
jalv_session_wait_window() {
  local pattern=$1 seconds=$2 id end=$((SECONDS + $2))
  while :; do
    id=$(xdotool search --name "$pattern" 2>/dev/null | head -1)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    [ "$SECONDS" -lt "$end" ] || return 1
    jalv_session_running || return 1
    sleep 0.2
  done
}

jalv_session_title() { xdotool getwindowname "$1" 2>/dev/null; }

# The window's parent (decimal ID; 0 for the root's parent).
jalv_session_parent() {
  local hex
  hex=$(xwininfo -children -id "$1" 2>/dev/null | sed -n 's/^ *Parent window id: \(0x[0-9a-f]*\).*/\1/p')
  [ -n "$hex" ] && echo $((hex))
}

# The chain of windows from WINDOW up to the root, one ID a line, WINDOW first.
jalv_session_ancestry() {
  local id=$1
  while [ -n "$id" ] && [ "$id" != 0 ]; do
    echo "$id"
    id=$(jalv_session_parent "$id")
  done
}

# Where the window's top left corner lies on the screen: "X Y".
jalv_session_origin() {
  xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF} END {print x, y}'
}

# A screenshot of the screen cut to WINDOW (with everything inside it, the
# editor's window included), as a PNG file.
jalv_session_screenshot() {
  local window=$1 file=$2 x y w h
  read -r x y w h < <(xwininfo -id "$window" 2>/dev/null | awk '
    /Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
    /^ *Width:/ {w = $NF} /^ *Height:/ {h = $NF} END {print x, y, w, h}')
  [ -n "$h" ] || return 1
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$file"
}
