#!/bin/bash
# Usage: add-probe.sh PROBE PAGE_DIR
# Copies the test probe (tests/linux_editor/probe.js) into an editor page's
# folder (a copy of a bundle's, never the build's own) and loads it before
# the page's scripts. The probe must listen before the page asks the plug-in
# for its values: the answers can arrive while the parser still waits for a
# later script, and a probe loaded last would never see them.
# The C++ tests do the same in linux_editor_support.h (add_probe).
set -euo pipefail
probe=$1 dir=$2
cp "$probe" "$dir/probe.js"
grep -q '<script' "$dir/index.html" || { echo "add-probe: $dir/index.html loads no script" >&2; exit 1; }
sed -i '0,/<script/s##<script src="probe.js"></script>\n<script#' "$dir/index.html"
