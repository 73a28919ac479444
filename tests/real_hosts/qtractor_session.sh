#!/usr/bin/env bash
# The CLAP module in a real CLAP host: Qtractor (Debian's 0.9.31) on a dummy
# JACK server of this test's own, headless in an X server of its own. What a
# user does, checked from outside (../shared/clap-hosts.md has the facts this
# relies on):
#   1. Qtractor's plug-in scanner reads the module: "Vexo", one mono input and
#      output, no MIDI, 3 parameters in and 1 out, an editor (GUI) and state
#      (EXT).
#   2. A session holding the plug-in with a state that the plug-in itself
#      saved (state_tool, through its CLAP state extension) loads; a click
#      played through the track comes out exactly as the plug-in renders it
#      with those settings (the LV2 build through lv2apply as the reference),
#      and unlike the defaults. A second instance on another track, with its
#      LFO on, keeps its own settings.
#   3. Saving (SIGUSR1) stores what state.save of the running plug-in gives:
#      our state document, format "clap", the values restored and the
#      session's sample rate (44100, while the given state said 48000).
#   4. The saved session reopens with the same sound, and saves the same
#      values again.
#   5. A double-click on the plug-in opens its editor: the plug-in's X11
#      window inside Qtractor's editor window, the page (with the test probe
#      of tests/linux_editor/probe.js) showing the restored values;
#      screenshot OUT_DIR/editor-in-qtractor.png.
#   6. On a stereo track (reported, not asserted: Qtractor runs one instance
#      for channel 1 and leaves channel 2 silent).
#   7. Every Qtractor run ends cleanly, and no log line tells of a fault of
#      the plug-in.
#
#   qtractor_session.sh CLAP_FILE LV2_BUNDLE STATE_TOOL PROBE_JS OUT_DIR
# Exits 77 (skipped) when Qtractor or ../shared/tools/qtractor-noseq.so (the
# ALSA sequencer stand-in without which Qtractor's engine does not start in a
# container) is absent. Runs on an X display; without one it starts its own
# with xvfb-run. KEEP_WORK=1 keeps the work folder.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ $# -lt 5 ]; then
  echo "usage: $0 CLAP_FILE LV2_BUNDLE STATE_TOOL PROBE_JS OUT_DIR" >&2
  exit 2
fi
clap=$1 lv2_bundle=$2 state_tool=$3 probe=$4 out=$5

qtractor_bin=$(command -v qtractor)
scanner=/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan
noseq=${VEXO_QTRACTOR_NOSEQ:-$(dirname "$root")/shared/tools/qtractor-noseq.so}
if [ -z "$qtractor_bin" ] || [ ! -x "$scanner" ]; then
  echo "SKIPPED: Qtractor is not installed (scripts/install-deps.sh installs it)"
  exit 77
fi
if [ ! -f "$noseq" ]; then
  echo "SKIPPED: no $noseq (Qtractor's engine needs it where there is no ALSA sequencer)"
  exit 77
fi
if [ -z "${DISPLAY:-}" ]; then
  command -v xvfb-run >/dev/null || { echo "FAIL: no X display and no xvfb-run"; exit 1; }
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" "$@"
fi
for tool in jackd jack_wait jack_lsp jack_connect jack_metro jack_rec lv2apply sox xdotool xwininfo import timeout; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/install-deps.sh installs it)"; exit 1; }
done
python=/usr/bin/python3  # Debian's, whatever the PATH leads to
[ -x "$python" ] || { echo "FAIL: no $python"; exit 1; }
for f in "$clap" "$state_tool" "$probe"; do [ -f "$f" ] || { echo "FAIL: no $f (build first)"; exit 1; }; done
[ -d "$lv2_bundle" ] || { echo "FAIL: no $lv2_bundle (build first)"; exit 1; }
case "$clap" in /*) ;; *) clap=$PWD/$clap ;; esac

uri=https://brume-audio.org/plugins/vexo
rate=44100  # not the 48000 that state_tool saves at: a saved state tells where it came from
work=$(mktemp -d /tmp/vexo-qtractor-test.XXXXXX)
failed=1
QPID= JACKD= METRO= REC=

log() { echo "[$(date +%T.%3N)] $*"; }
fail() {
  echo "FAIL: $*"
  exit 1
}
# A failure after which the other checks still tell something: reported at
# once, failing the test at the end.
problems=()
problem() {
  echo "FAIL: $*"
  problems+=("$*")
}

# The process IDs under PID, children first, then theirs.
tree() {
  local child
  for child in $(pgrep -P "$1"); do
    echo "$child"
    tree "$child"
  done
}
alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null && ! grep -q '^[^)]*) Z' "/proc/$1/stat" 2>/dev/null; }

# Ends what this test started, by process ID: Qtractor and everything under
# it (the editor helper, WebKit), the metronome, the recorder, JACK.
stop_all() {
  local pid
  if [ -n "$QPID" ]; then
    for pid in $(tree "$QPID") "$QPID"; do kill -KILL "$pid" 2>/dev/null; done
    wait "$QPID" 2>/dev/null
    QPID=
  fi
  for pid in $METRO $REC; do kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  METRO= REC=
  if [ -n "$JACKD" ]; then
    kill -TERM "$JACKD" 2>/dev/null
    for _ in $(seq 50); do alive "$JACKD" || break; sleep 0.1; done
    kill -KILL "$JACKD" 2>/dev/null
    wait "$JACKD" 2>/dev/null
    JACKD=
  fi
}
finish() {
  stop_all
  if [ "$failed" != 0 ]; then
    for f in "$work"/{load,reopen,stereo}.out "$work"/*.messages.log; do
      [ -f "$f" ] || continue
      echo "--- $(basename "$f") (last lines)"
      tail -25 "$f"
    done
  fi
  if [ "${KEEP_WORK:-0}" = 1 ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
}
trap finish EXIT
trap 'exit 1' INT TERM HUP

# The helpers in Python (standard library only): the state blob in a session
# file, and the recorded audio.
read -r -d '' pyhelp <<'PY'
import base64, io, math, struct, sys, tarfile, zlib
import xml.etree.ElementTree as ET

def blob_encode(path):
    raw = open(path, 'rb').read()
    print(base64.b64encode(struct.pack('>I', len(raw)) + zlib.compress(raw)).decode())

def read_map(b):
    out, i = {}, 0
    while i < len(b):
        kl, vl = struct.unpack_from('<II', b, i); i += 8
        out[b[i:i + kl].decode()] = b[i + kl:i + kl + vl]; i += kl + vl
    return out

def state_values(raw):
    outer = tarfile.open(fileobj=io.BytesIO(raw))
    inner = tarfile.open(fileobj=outer.extractfile('dsp.tar'))
    member = lambda name: inner.extractfile(name).read()
    info, params = read_map(member('info.map')), read_map(member('parameters.map'))
    f = lambda b: '%g' % struct.unpack('<f', b)[0]
    return ('id=%s format=%s platform=%s version=%s sample_rate=%s values=%s %s %s' % (
        info['id'].decode(), info['format'].decode(), info['platform'].decode(), member('version').decode(),
        f(info['sample_rate']), f(params['cutoff']), f(params['lfo_amt']), f(params['lfo_speed'])))

def session_state(session, track):
    # Our plug-in on TRACK: the state document in its blob, and the values
    # Qtractor itself keeps for its parameters.
    for t in ET.parse(session).getroot().iter('track'):
        if t.get('name') != track: continue
        plugins = [p for p in t.iter('plugin') if p.get('type') == 'CLAP']
        if len(plugins) != 1: sys.exit('%d CLAP plug-ins on track %s' % (len(plugins), track))
        p = plugins[0]
        blob = [c.text for c in p.iter('config') if c.get('key') == 'state']
        if len(blob) != 1 or not blob[0]: sys.exit('no state blob on track %s' % track)
        packed = base64.b64decode(''.join(blob[0].split()))
        raw = zlib.decompress(packed[4:])
        if struct.unpack('>I', packed[:4])[0] != len(raw): sys.exit('blob length field does not match')
        params = ' '.join('%s=%s' % (q.get('name').replace(' ', '_'), q.text)
                          for q in sorted(p.iter('param'), key=lambda q: int(q.get('index'))))
        print('%s bytes=%d params: %s' % (state_values(raw), len(raw), params))
        return
    sys.exit('no track %s' % track)

def load(path):
    b = open(path, 'rb').read()
    return struct.unpack('<%df' % (len(b) // 4), b)

def peak(x): return max(abs(v) for v in x)
def maxdiff(a, b): return max(abs(u - v) for u, v in zip(a, b))
def finite(x): return all(math.isfinite(v) for v in x)

def check_mono(d, phase):
    # dry: the track input as the plug-in saw it; wet: the plug-in's track
    # (state A); lfo: the second instance (state B, LFO on); ref*: lv2apply
    # renderings of dry.
    g = lambda n: load('%s/%s-%s.f32' % (d, phase, n))
    dry, wet, lfo = g('dry'), g('wet'), g('lfo')
    ref_a, ref_default, ref_b_static = g('ref-a'), g('ref-default'), g('ref-b-static')
    n = min(len(dry), len(wet), len(lfo), len(ref_a), len(ref_default), len(ref_b_static))
    problems = []
    lead = next((i for i, v in enumerate(dry) if abs(v) > 1e-9), len(dry))
    print('%s: %d frames recorded, the click starts at frame %d; peaks: input %.4f, track T %.4f, track L %.4f' % (
        phase, n, lead, peak(dry), peak(wet), peak(lfo)))
    if n < 2 * 44100: problems.append('only %d frames recorded' % n)
    if peak(dry) < 0.3: problems.append('the click did not reach the tracks (input peak %.4f)' % peak(dry))
    if lead < 4410: problems.append('the click started %d frames after the recording: the plug-in heard more than was recorded' % lead)
    for name, x in (('T', wet), ('L', lfo)):
        if not finite(x): problems.append('track %s: output not finite' % name)
        elif peak(x) < 0.01: problems.append('track %s: output silent (peak %.6f)' % (name, peak(x)))
    if not problems:
        e_a, e_def, e_dry = maxdiff(wet[:n], ref_a[:n]), maxdiff(wet[:n], ref_default[:n]), maxdiff(wet[:n], dry[:n])
        e_static, e_la = maxdiff(lfo[:n], ref_b_static[:n]), maxdiff(lfo[:n], wet[:n])
        print('%s: track T - plug-in with state A: max %.3g; - defaults: max %.3g; - input: max %.3g' % (phase, e_a, e_def, e_dry))
        print('%s: track L - state B without its LFO: max %.3g; - track T: max %.3g' % (phase, e_static, e_la))
        if e_a > 1e-4: problems.append('track T is not the plug-in with the restored state A (max difference %.3g)' % e_a)
        if e_def < 0.05: problems.append('track T sounds like the defaults')
        if e_dry < 0.05: problems.append('track T is its input')
        if e_static < 0.01: problems.append('track L does not move: its LFO Amount was not restored')
        if e_la < 0.05: problems.append('track L sounds like track T')
    for p in problems: print('FAIL: ' + p)
    sys.exit(1 if problems else 0)

def report_stereo(d):
    g = lambda n: load('%s/stereo-%s.f32' % (d, n))
    dry1, dry2, out1, out2, ref1 = g('dry1'), g('dry2'), g('out1'), g('out2'), g('ref1')
    n = min(map(len, (dry1, dry2, out1, out2, ref1)))
    print('stereo: input peaks %.4f %.4f; output peaks %.4f %.4f; finite %s %s' % (
        peak(dry1), peak(dry2), peak(out1), peak(out2), finite(out1), finite(out2)))
    print('stereo: channel 1 - plug-in with state A on channel 1 input: max %.3g' % maxdiff(out1[:n], ref1[:n]))
    print('stereo: channel 2 - its input: max %.3g; - channel 1: max %.3g' % (
        maxdiff(out2[:n], dry2[:n]), maxdiff(out2[:n], out1[:n])))
    sys.exit(0 if finite(out1) and finite(out2) else 1)

cmd = sys.argv[1]
if cmd == 'blob': blob_encode(sys.argv[2])
elif cmd == 'state-file': print(state_values(open(sys.argv[2], 'rb').read()))
elif cmd == 'session-state': session_state(sys.argv[2], sys.argv[3])
elif cmd == 'check-mono': check_mono(sys.argv[2], sys.argv[3])
elif cmd == 'report-stereo': report_stereo(sys.argv[2])
PY
py() { "$python" -c "$pyhelp" "$@"; }

# ---------------------------------------------------------------------------
# 1. The scanner.

mkdir -p "$work/scan-home"
scan=$(echo "CLAP:$clap" | HOME=$work/scan-home timeout 60 "$scanner" 2>"$work/scan.out")
status=$?
echo "scanner: $scan"
[ "$status" = 0 ] || fail "the scanner ended with status $status"
[ "$(grep -c . <<<"$scan")" = 1 ] || fail "the scanner did not give one line for the module"
IFS='|' read -r s_type s_name s_audio s_midi s_params s_flags s_path s_index _ <<<"$scan"
[ "$s_type" = CLAP ] && [ "$s_name" = Vexo ] || fail "scanned as $s_type \"$s_name\", not CLAP \"Vexo\""
[ "$s_audio" = 1:1 ] || fail "audio channels $s_audio, not 1:1"
[ "$s_midi" = 0:0 ] || fail "MIDI ports $s_midi, not 0:0"
[ "$s_params" = 3:1 ] || fail "parameters $s_params, not 3:1 (Cutoff, LFO Amount, LFO Speed in; Modulated Cutoff out)"
[ "$s_path" = "$clap" ] && [ "$s_index" = 0 ] || fail "path and index $s_path $s_index"
[[ ",$s_flags," == *,EXT,* ]] || fail "flags $s_flags: no EXT (state extension)"
if [[ ",$s_flags," == *,GUI,* ]]; then
  echo "passed: scanner line (flags $s_flags)"
else
  # Qtractor decides from a plug-in instance whose host offers no
  # extension whether the plug-in has an editor; without GUI here a
  # double-click opens its generic form, with no way to the editor.
  problem "flags $s_flags: no GUI (the plug-in offered no x11 editor to the scanner's host, which offers no extension)"
fi

# ---------------------------------------------------------------------------
# Sessions.

# The module in a folder of our own, with the probe in its page: the
# editor's window title then says what the page shows.
copy=$work/clap/$(basename "$(dirname "$clap")")
mkdir -p "$work/clap"
cp -r "$(dirname "$clap")" "$copy" || fail "cannot copy $(dirname "$clap")"
module=$copy/$(basename "$clap")
"$root/tests/linux_editor/add-probe.sh" "$probe" "$copy/Resources" || fail "cannot add the probe to $copy"
# The LV2 bundle alone in a folder, for lv2apply.
mkdir -p "$work/lv2"
ln -s "$(cd "$lv2_bundle" && pwd)" "$work/lv2/$(basename "$lv2_bundle")"

# Two states, each saved by the plug-in's own state extension: A for the
# first track (LFO off, so that a rendering can be compared sample by
# sample), B for the second (LFO on).
state_a=(5 0 3) state_b=(12 9 14)
"$state_tool" save "$module" "$work/a.state" "${state_a[@]}" >/dev/null || fail "state_tool could not save state A from $module"
"$state_tool" save "$module" "$work/b.state" "${state_b[@]}" >/dev/null || fail "state_tool could not save state B"
given=$(py state-file "$work/a.state") || fail "state_tool's state A is not our state document"
echo "given state A: $given"
# A saved document at the session's rate can only come from the running
# plug-in's state.save, not from the blob Qtractor was given.
[[ "$given" == *"format=clap "*"sample_rate=48000 values=${state_a[*]}" ]] ||
  fail "state_tool's state A is not format clap at 48000 Hz with values ${state_a[*]}"
blob_a=$(py blob "$work/a.state") && blob_b=$(py blob "$work/b.state") || fail "cannot encode the states"

bus() {  # name channels
  echo "  <audio-bus name=\"$1\" mode=\"duplex\"><channels>$2</channels><auto-connect>0</auto-connect></audio-bus>"
}
track() {  # name input output [state blob]
  echo "  <track name=\"$1\" type=\"audio\">"
  echo "   <properties><input-bus>$2</input-bus><output-bus>$3</output-bus></properties>"
  echo "   <state><monitor>1</monitor></state>"
  if [ -n "${4:-}" ]; then
    echo "   <plugins><plugin type=\"CLAP\"><filename>$module</filename><index>0</index><activated>1</activated>"
    echo "    <configs><config key=\"state\">$4</config></configs></plugin></plugins>"
  fi
  echo "  </track>"
}
session() {  # file buses tracks: a session file in a folder of its own
  mkdir -p "$(dirname "$1")"
  {
    echo '<!DOCTYPE qtractorSession>'
    echo "<session name=\"$(basename "$1" .qtr)\" version=\"Qtractor 0.9.31\">"
    echo " <properties><directory>$(dirname "$1")</directory><sample-rate>$rate</sample-rate></properties>"
    echo " <devices><audio-engine>"
    echo "$2"
    echo " </audio-engine></devices>"
    echo " <tracks>"
    echo "$3"
    echo " </tracks>"
    echo "</session>"
  } >"$1"
}
# Track T (state A) on the bus Mono, track L (state B) on Lfo, and track D
# without a plug-in on Dry: all three hear the bus Mono's input, so D's
# output is what the plug-ins heard, recorded in the same JACK cycles.
session "$work/main/s.qtr" "$(bus Mono 1; bus Lfo 1; bus Dry 1)" \
  "$(track T Mono Mono "$blob_a"; track L Mono Lfo "$blob_b"; track D Mono Dry)"
session "$work/stereo/stereo.qtr" "$(bus Stereo 2; bus Dry 2)" \
  "$(track S Stereo Stereo "$blob_a"; track D Stereo Dry)"

export JACK_DEFAULT_SERVER="vexo-qtractor-$$-$RANDOM" JACK_NO_START_SERVER=1
# Synchronous (-S): a cycle waits for every client, so that a busy machine
# slows the dummy driver down instead of dropping a late client's cycle
# (which would leave a block out of one recording and not of what the
# plug-in heard).
jackd -n "$JACK_DEFAULT_SERVER" -S -r -d dummy -r "$rate" -p 256 >"$work/jackd.out" 2>&1 &
JACKD=$!
jack_wait -s "$JACK_DEFAULT_SERVER" -w -t 20 >/dev/null 2>&1 || { cat "$work/jackd.out"; fail "no JACK server"; }
log "JACK server $JACK_DEFAULT_SERVER at $rate Hz (pid $JACKD)"

# Qtractor on SESSION, in a fresh HOME (its saved window geometry would
# move the main window, and a stale scan cache or blacklist would count),
# logging to NAME.out and NAME.messages.log; waits for PORT to appear.
qtr_start() {  # name session port
  local name=$1 home=$work/home-$1
  mkdir -p "$home/.config/rncbc.org" "$home/xdg"
  chmod 700 "$home/xdg"
  cat >"$home/.config/rncbc.org/Qtractor.conf" <<EOF
[AutoSave]
Enabled=false

[Options]
Display\\StdoutCapture=false
Logging\\MessagesLog=true
Logging\\MessagesLogPath=$work/$name.messages.log

[Plugins]
ClapPaths=$copy
OpenEditor=true
EOF
  HOME=$home XDG_RUNTIME_DIR=$home/xdg LD_PRELOAD=$noseq "$qtractor_bin" "$2" >"$work/$name.out" 2>&1 &
  QPID=$!
  log "Qtractor runs $2 (pid $QPID)"
  local end=$((SECONDS + 60))
  until jack_lsp 2>/dev/null | grep -qx "Qtractor:$3"; do
    alive "$QPID" || { wait "$QPID"; fail "Qtractor ended (status $?) while loading $2"; }
    [ "$SECONDS" -lt "$end" ] || fail "no port Qtractor:$3 within 60 s"
    sleep 0.2
  done
  grep -qF "$module" "/proc/$QPID/maps" || fail "Qtractor has not loaded $module"
  grep -q 'CLAP plugin not found' "$work/$name.out" && fail "Qtractor did not find the plug-in"
  sleep 1  # the engine settles (Qtractor connects its ports)
}

# Saves the running session with SIGUSR1 and waits for the log to say so.
qtr_save() {  # name
  local logf=$work/$1.messages.log before end=$((SECONDS + 30))
  before=$(grep -c 'Save session: ' "$logf" 2>/dev/null)
  kill -USR1 "$QPID"
  until [ "$(grep -c 'Save session: ' "$logf" 2>/dev/null)" -gt "$before" ]; do
    [ "$SECONDS" -lt "$end" ] || fail "Qtractor did not save within 30 s of SIGUSR1"
    sleep 0.2
  done
  log "Qtractor saved the session"
}

# Ends Qtractor as a window manager's close would (SIGTERM) and checks it
# ended on its own, without a crash.
qtr_quit() {
  local end=$((SECONDS + 30)) status pid seen
  seen=$(tree "$QPID")
  kill -TERM "$QPID"
  while alive "$QPID"; do
    [ "$SECONDS" -lt "$end" ] || fail "Qtractor did not end within 30 s of SIGTERM"
    sleep 0.2
  done
  wait "$QPID"
  status=$?
  QPID=
  log "Qtractor ended with status $status"
  [ "$status" = 0 ] || fail "Qtractor ended with status $status"
  end=$((SECONDS + 10))
  for pid in $seen; do
    while alive "$pid"; do
      [ "$SECONDS" -lt "$end" ] || fail "process $pid ($(cat /proc/"$pid"/comm 2>/dev/null)) outlived Qtractor"
      sleep 0.2
    done
  done
}

# Records PORTS into NAME.wav for 3 s while a click (an 880 Hz burst of
# 20 ms at 0.5, four a second) plays into INPUTS. The recorder starts first
# and the click half a second later, so the recording holds everything the
# plug-ins heard since they last heard silence.
play_and_record() {  # name "inputs" ports...
  local name=$1 inputs=$2 end
  shift 2
  jack_rec -f "$work/$name.wav" -d 3 -b 32 "$@" >"$work/$name.rec.out" 2>&1 &
  REC=$!
  sleep 0.5
  jack_metro -n metro -b 240 -f 880 -A 0.5 -D 20 >"$work/$name.metro.out" 2>&1 &
  METRO=$!
  end=$((SECONDS + 10))
  until jack_lsp 2>/dev/null | grep -qx 'metro:240_bpm'; do
    [ "$SECONDS" -lt "$end" ] || fail "jack_metro's port did not appear"
    sleep 0.05
  done
  for port in $inputs; do
    # The saved session connects the metronome by itself when it appears.
    jack_lsp -c "Qtractor:$port" 2>/dev/null | grep -qx '   metro:240_bpm' ||
      jack_connect metro:240_bpm "Qtractor:$port" || fail "cannot connect the click to Qtractor:$port"
  done
  end=$((SECONDS + 20))
  while alive "$REC"; do
    [ "$SECONDS" -lt "$end" ] || fail "jack_rec did not end within 20 s"
    sleep 0.2
  done
  wait "$REC" || fail "jack_rec failed: $(cat "$work/$name.rec.out")"
  REC=
  kill -TERM "$METRO"
  wait "$METRO" 2>/dev/null
  METRO=
  [ -s "$work/$name.wav" ] || fail "nothing recorded"
}

# Channel C of a recording as raw 32-bit floats.
channel() { sox "$work/$1.wav" -t f32 "$work/$2.f32" remix "$3" || fail "cannot read $1.wav"; }
# The plug-in's rendering of a raw float file (LV2 build, lv2apply).
render() {  # input output cutoff lfo_amt lfo_speed
  sox -t f32 -r "$rate" -c 1 "$work/$1.f32" "$work/$1.wav" &&
    LV2_PATH=$work/lv2 lv2apply -i "$work/$1.wav" -o "$work/$2.wav" -c cutoff "$3" -c lfo_amt "$4" -c lfo_speed "$5" \
      "$uri" >"$work/$2.lv2apply.out" 2>&1 &&
    sox "$work/$2.wav" -t f32 "$work/$2.f32" || fail "lv2apply could not render $1: $(tail -3 "$work/$2.lv2apply.out")"
}
check_mono() {  # phase
  play_and_record "$1" Mono/in_1 Qtractor:Dry/out_1 Qtractor:Mono/out_1 Qtractor:Lfo/out_1
  channel "$1" "$1-dry" 1
  channel "$1" "$1-wet" 2
  channel "$1" "$1-lfo" 3
  render "$1-dry" "$1-ref-a" "${state_a[@]}"
  render "$1-dry" "$1-ref-default" 15 0 7
  render "$1-dry" "$1-ref-b-static" "${state_b[0]}" 0 "${state_b[2]}"
  py check-mono "$work" "$1" || fail "the sound of the $1 session"
}
# The state saved for TRACK in SESSION must be ours with VALUES.
check_saved() {  # session track values...
  local got
  got=$(py session-state "$1" "$2") || fail "no state of ours on track $2 in $1: $got"
  echo "saved state of track $2: $got"
  local want="id=brume-vexo format=clap platform=linux version=1.0 sample_rate=$rate values=$3 $4 $5 "
  [[ "$got" == "$want"* ]] || fail "track $2: saved \"$got\", expected \"$want...\""
  [[ "$got" == *"params: Cutoff=$3 LFO_Amount=$4 LFO_Speed=$5" ]] ||
    fail "track $2: Qtractor's own parameter values are not $3 $4 $5"
}

# ---------------------------------------------------------------------------
# 2. and 3. Load, play, save.

qtr_start load "$work/main/s.qtr" Lfo/out_1
check_mono load
echo "passed: the restored states sound as the plug-in with them"
cp "$work/main/s.qtr" "$work/main/template.qtr"
qtr_save load
check_saved "$work/main/s.qtr" T "${state_a[@]}"
check_saved "$work/main/s.qtr" L "${state_b[@]}"
echo "passed: the saved session holds the plug-ins' states, format clap, at $rate Hz"
qtr_quit
cp "$work/main/s.qtr" "$work/main/saved-once.qtr"

# ---------------------------------------------------------------------------
# 4. and 5. Reopen: the same sound, the editor, the same values saved again.

qtr_start reopen "$work/main/s.qtr" Lfo/out_1
check_mono reopen
echo "passed: the reopened session sounds the same"

# Opens the editor with a double-click on the plug-in of track T and checks
# it; on a failure it says why and returns 1, and the test goes on.
open_editor() {
  local main_window= editor= helper= page= plugin_window geometry pid x y w h end
  end=$((SECONDS + 30))
  until main_window=$(xdotool search --name 's[.]qtr' 2>/dev/null | head -1) && [ -n "$main_window" ]; do
    [ "$SECONDS" -lt "$end" ] || { problem "no Qtractor main window"; return 1; }
    sleep 0.2
  done
  # The plug-in box of the first track, in a fresh configuration's layout.
  log "double-click on the plug-in of track T"
  xdotool mousemove --window "$main_window" 180 179 click --repeat 2 --delay 80 1 || fail "xdotool could not click"
  end=$((SECONDS + 30))
  until [ -n "$editor" ]; do
    [ "$SECONDS" -lt "$end" ] || { problem "no window \"Vexo - T ...\" appeared after the double-click"; return 1; }
    alive "$QPID" || fail "Qtractor ended after the double-click"
    editor=$(xdotool search --name '^Vexo - T' 2>/dev/null | head -1)
    sleep 0.2
  done
  log "Qtractor's window for the plug-in: $editor \"$(xdotool getwindowname "$editor")\""
  # The editor helper runs under Qtractor; its window (the page's title)
  # lies in the plug-in's window, which is a child of Qtractor's editor
  # window.
  end=$((SECONDS + 30))
  until [ -n "$helper" ]; do
    for pid in $(tree "$QPID"); do
      [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = brume-vexo-edit ] && helper=$pid
    done
    [ -n "$helper" ] && break
    if [ "$SECONDS" -ge "$end" ]; then
      mkdir -p "$out"
      import -window root "$out/editor-in-qtractor.png"
      problem "no editor helper (brume-vexo-editor) under Qtractor: its window $editor is its generic parameter form, not the plug-in's editor (screen: $out/editor-in-qtractor.png)"
      return 1
    fi
    sleep 0.2
  done
  end=$((SECONDS + 90))
  until [ -n "$page" ]; do
    [ "$SECONDS" -lt "$end" ] || { problem "the editor page did not load (helper $helper)"; return 1; }
    page=$(xdotool search --all --pid "$helper" --name '^probe values' 2>/dev/null | head -1)
    sleep 0.2
  done
  plugin_window=$(parent_of "$page")
  [ -n "$plugin_window" ] || { problem "no parent of the page's window $page"; return 1; }
  if [ "$(($(parent_of "$plugin_window")))" != "$editor" ]; then
    problem "the plug-in's window $plugin_window is not a child of Qtractor's editor window $editor (its parent: $(parent_of "$plugin_window"))"
    return 1
  fi
  xwininfo -id "$plugin_window" | grep -q 'Map State: IsViewable' || { problem "the plug-in's window is not viewable"; return 1; }
  geometry=$(xwininfo -id "$plugin_window" | awk '/^ *Width:/ {w = $NF} /^ *Height:/ {h = $NF} END {print w "x" h}')
  echo "editor: page window $page (helper $helper) in the plug-in's window $plugin_window ($geometry), a child of $editor"
  end=$((SECONDS + 30))
  until [[ "$(xdotool getwindowname "$page")" == "probe values ${state_a[*]} $((state_a[0] * 16 + 8)) "*" rate $rate "* ]]; do
    [ "$SECONDS" -lt "$end" ] || { problem "the page does not show the restored values: $(xdotool getwindowname "$page")"; return 1; }
    sleep 0.2
  done
  echo "the page shows: $(xdotool getwindowname "$page")"
  mkdir -p "$out"
  sleep 1  # a frame or two more for the page to paint
  read -r x y w h < <(xwininfo -id "$editor" | awk '
    /Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
    /^ *Width:/ {w = $NF} /^ *Height:/ {h = $NF} END {print x, y, w, h}')
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$out/editor-in-qtractor.png" || fail "no screenshot"
  echo "screenshot: $out/editor-in-qtractor.png"
  echo "passed: the editor in Qtractor's window, showing the restored values"
}
parent_of() { xwininfo -children -id "$1" 2>/dev/null | sed -n 's/^ *Parent window id: \(0x[0-9a-f]*\).*/\1/p'; }
open_editor

qtr_save reopen
check_saved "$work/main/s.qtr" T "${state_a[@]}"
check_saved "$work/main/s.qtr" L "${state_b[@]}"
echo "passed: the reopened session saves the same values"
qtr_quit

# ---------------------------------------------------------------------------
# 6. A stereo track: reported.

qtr_start stereo "$work/stereo/stereo.qtr" Dry/out_2
play_and_record stereo "Stereo/in_1 Stereo/in_2" Qtractor:Dry/out_1 Qtractor:Dry/out_2 Qtractor:Stereo/out_1 \
  Qtractor:Stereo/out_2
for c in 1 2; do channel stereo "stereo-dry$c" "$c"; done
channel stereo stereo-out1 3
channel stereo stereo-out2 4
render stereo-dry1 stereo-ref1 "${state_a[@]}"
py report-stereo "$work" || fail "the stereo track's output is not finite"
qtr_save stereo
qtr_quit

# ---------------------------------------------------------------------------
# 7. The logs.

echo "--- what Qtractor and the plug-in printed (count, line), all runs:"
cat "$work"/load.out "$work"/reopen.out "$work"/stereo.out | sed 's/0x[0-9a-f]*/0x.../g' | sort | uniq -c
# The plug-in's lines come through the host's log as "clap_log: <severity>:".
# Qtractor deactivates without stop_processing (clap-hosts.md), which the
# plug-in notes; any other line of it above Info is a fault, and so is any
# line of Qtractor's about the plug-in ("Vexo", the module's file) but the
# harmless one about resize hints (clap-hosts.md), and any sign of a crash.
bad=$(cat "$work"/{load,reopen,stereo}.out "$work"/*.messages.log |
  grep -E 'clap_log: |Vexo|brume-vexo|[Ss]egmentation|core dumped|terminate called|[Aa]ssertion|Sanitizer' |
  grep -v -E 'clap_log: (Debug|Info): ' |
  grep -v -F 'clap_log: Host misbehaving: Vexo: deactivated while processing; stopping it first' |
  grep -v -E 'openEditor: could not get the resize hints of the plugin GUI' || true)
[ -z "$bad" ] || fail "log lines that tell of a fault: $bad"
echo "passed: no log line of a fault"

if [ ${#problems[@]} -gt 0 ]; then
  echo "FAIL: ${#problems[@]} problem(s):"
  printf '  %s\n' "${problems[@]}"
  exit 1
fi
failed=0
echo "PASS: the CLAP module in Qtractor"
