#!/usr/bin/env bash
# Builds the Windows installer from the Windows build's bundles and presets:
#   build-installer.sh WINDOWS_BUILD_DIR VERSION OUT.exe [EXTRA_FILE]
# EXTRA_FILE, when given, is added to the VST3 bundle's Resources (the tests
# make an older installer with a file the current one has not). The payload
# gets the time of SOURCE_DATE_EPOCH (default: the last commit's), so that
# the same inputs give the same bytes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[ $# -ge 3 ] || { echo "usage: $0 WINDOWS_BUILD_DIR VERSION OUT.exe [EXTRA_FILE]" >&2; exit 2; }
build=$(cd "$1" && pwd)
version=$2
out=$3
extra=${4:-}
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct)}

payload=$(mktemp -d)
trap 'rm -rf "$payload"' EXIT
umask 022
# Plain modes: the installer stores none, but the copies must be readable.
copy_tree() {  # source, target
  mkdir -p "$2"
  cp -R "$1/." "$2/"
  chmod -R u+rwX,go+rX,go-w "$2"
}
copy_tree "$build/bundles/brume-vexo.lv2" "$payload/brume-vexo.lv2"
copy_tree "$build/bundles/brume-vexo.vst3" "$payload/brume-vexo.vst3"
copy_tree "$build/bundles/brume-vexo" "$payload/brume-vexo"
copy_tree "$build/presets/Brumeworks/Vexo" "$payload/presets"
[ -z "$extra" ] || cp "$extra" "$payload/brume-vexo.vst3/Contents/Resources/"
install -m 0644 "$root/LICENSE" "$payload/LICENSE.txt"
# The uninstaller deletes our presets by name.
(cd "$payload/presets" && for f in *.vstpreset; do echo "!insertmacro PresetFile \"$f\""; done) >"$payload/presets.nsh"
find "$payload" -exec touch -h -d "@$epoch" {} +
makensis -V2 -WX -NOCD -DVERSION="$version" -DPAYLOAD="$payload" -DOUT="$out" "$here/vexo.nsi"
