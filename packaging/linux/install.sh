#!/bin/sh
# Installs Vexo from this folder: the LV2, VST3 and CLAP plug-ins and the
# VST3 factory presets.
#
#   ./install.sh                   for you: ~/.lv2, ~/.vst3, ~/.clap and
#                                  ~/.vst3/presets/Brumeworks/Vexo
#   sudo ./install.sh --system     for everyone: /usr/local/lib/lv2,
#                                  /usr/local/lib/vst3, /usr/lib/clap and
#                                  /usr/local/share/vst3/presets
#   ./install.sh --uninstall [--system]
#                                  removes what the same install put there
#   ./install.sh --prefix DIR      for you, with DIR in place of your home
#
# Each plug-in folder is replaced whole, so nothing of an older version
# stays. The presets go file by file into the preset folder, where a user's
# own presets may sit beside them: --uninstall removes ours by name only.
# The shared folders (~/.lv2 and the like) are never removed.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
mode=install
scope=user
home=${HOME:-}
usage() {
  echo "usage: $0 [--system] [--uninstall] [--prefix DIR]" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case $1 in
    --system) scope=system ;;
    --uninstall) mode=uninstall ;;
    --prefix)
      [ $# -ge 2 ] || usage
      home=$2
      shift
      ;;
    -h | --help) usage ;;
    *) usage ;;
  esac
  shift
done

if [ "$scope" = system ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "--system installs for everyone and needs root: sudo $0 --system" >&2
    exit 1
  fi
  lv2=/usr/local/lib/lv2
  vst3=/usr/local/lib/vst3
  # CLAP hosts look in /usr/lib/clap only, not under /usr/local.
  clap=/usr/lib/clap
  presets=/usr/local/share/vst3/presets
else
  [ -n "$home" ] || { echo "no home folder: set HOME or use --prefix DIR" >&2; exit 1; }
  lv2=$home/.lv2
  vst3=$home/.vst3
  clap=$home/.clap
  presets=$home/.vst3/presets
fi

preset_dir=$presets/Brumeworks/Vexo

if [ "$mode" = uninstall ]; then
  for t in "$lv2/brume-vexo.lv2" "$vst3/brume-vexo.vst3" "$clap/brume-vexo"; do
    if [ -e "$t" ]; then
      rm -rf "$t"
      echo "removed $t"
    fi
  done
  for f in "$here/presets/Brumeworks/Vexo/"*.vstpreset; do
    rm -f "$preset_dir/$(basename "$f")"
  done
  # The preset folders, when nothing of the user's is left in them.
  rmdir "$preset_dir" "$presets/Brumeworks" 2>/dev/null || true
  echo "removed the factory presets from $preset_dir"
  exit 0
fi

install_tree() {  # source, target
  mkdir -p "$(dirname "$2")"
  rm -rf "$2"
  cp -R "$1" "$2"
  echo "installed $2"
}
install_tree "$here/lv2/brume-vexo.lv2" "$lv2/brume-vexo.lv2"
install_tree "$here/vst3/brume-vexo.vst3" "$vst3/brume-vexo.vst3"
install_tree "$here/clap/brume-vexo" "$clap/brume-vexo"
mkdir -p "$preset_dir"
cp "$here/presets/Brumeworks/Vexo/"*.vstpreset "$preset_dir/"
echo "installed the factory presets into $preset_dir"

# The editor's helper needs WebKitGTK 4.1; the plug-ins work without it.
helper=$here/lv2/brume-vexo.lv2/brume-vexo-editor
if command -v ldd >/dev/null && ldd "$helper" 2>/dev/null | grep -q 'not found'; then
  echo "The editor needs WebKitGTK 4.1, which is missing: install libwebkit2gtk-4.1-0 (Debian, Ubuntu) or webkit2gtk4.1 (Fedora); the plug-ins work without it."
fi
