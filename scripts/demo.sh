#!/usr/bin/env bash
# The demo: installs what is needed, builds the Linux plug-in bundles (only
# them), renders a demo through the built LV2 bundle with lilv's lv2apply (a
# real LV2 host) and checks it, writing WAV files, spectrograms and the
# white-noise response of every Cutoff step to out/demo/, and (not with
# --quick) each factory preset the bundle describes into out/demo/presets/.
#
#   scripts/demo.sh           the demo, with a screenshot of the editor page
#                             and one of the editor inside jalv.gtk3's window
#   scripts/demo.sh --quick   short signals, no screenshot, into out/demo-quick/
#                             (scripts/test.sh runs this on the built bundles)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

quick=()
out=out/demo
if [ "${1:-}" = "--quick" ]; then
  quick=(--quick)
  out=out/demo-quick
fi

scripts/install-deps.sh
scripts/linux-bundles.sh >/dev/null
mkdir -p "$out"

# The band-pass peak of the engine's own response per Cutoff step, which the
# rendered response must match.
build/linux/tests/engine_units peaks >"$out/engine-peaks.txt"

# Debian's Python, which python3-matplotlib installs into (the PATH may lead
# to another Python first).
/usr/bin/python3 tests/demo/vexo_demo.py --bundle build/linux/bundles/brume-vexo.lv2 --out "$out" \
    --expected "$out/engine-peaks.txt" "${quick[@]}"

if [ ${#quick[@]} -eq 0 ]; then
  # The editor page from the built bundle, as the plug-in's window shows it.
  scripts/page-test.sh screenshot build/linux/bundles/brume-vexo.lv2/index.html "$out/editor.png"
  # The editor in a real host: the LV2 bundle in jalv.gtk3 (on a dummy JACK
  # server, in an X server of its own), photographed once the page is drawn.
  xvfb-run -a -s "-screen 0 1280x1024x24" tests/real_hosts/editor_in_jalv_picture.sh \
      build/linux/bundles/brume-vexo.lv2 "$out/editor-in-jalv.png"
  cat <<MSG

Demo written to $out/: source.wav and white-noise.wav are the dry inputs, the
other WAV files the renders at the plug-in's own level; sweeps.png shows all
spectrograms in a column, response.png the response of every Cutoff step
(numbers in response.csv and peaks.csv), editor.png the editor page,
editor-in-jalv.png the editor inside a real host's window (jalv.gtk3),
presets/ each factory preset on the first 4 s of the source (WAV and PNG).

Install the Linux bundles into ~/.lv2 and ~/.vst3: scripts/install.sh
MSG
fi
