#!/usr/bin/env bash
# The Linux release files, installed the way a user installs them:
#   - the Debian package holds exactly the built bundles and presets (the
#     programs stripped as the package strips them) and its documents;
#     lintian finds no error and no warning;
#   - as root: `apt-get install ./<deb>` puts the plug-in where hosts find it
#     (lv2ls without LV2_PATH lists it from /usr/lib/lv2), lv2apply renders
#     through the installed bundle the same bits as through the build,
#     Steinberg's validator passes on the installed VST3 (when the tools are
#     there), and `apt-get remove` leaves none of its files. The package is
#     removed again whatever fails, so no later test meets a second copy;
#   - the archive: install.sh --prefix into a new home installs, lv2ls finds
#     the plug-in there, a preset of the user's beside ours survives
#     --uninstall, which removes everything else it installed.
#
#   linux_packages_test.sh DIST_DIR LINUX_BUILD_DIR [TOOLS_DIR]
set -uo pipefail

dist=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
tools=${3:-}
uri=https://brume-audio.org/plugins/vexo
deb=$(ls "$dist"/brume-vexo_*_amd64.deb)
archive=$(ls "$dist"/brume-vexo-*-linux-x86_64.tar.xz)
work=$(mktemp -d)
installed=0
failures=0

cleanup() {
  if [ "$installed" = 1 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y brume-vexo >/dev/null 2>&1 ||
      echo "FAIL: could not remove the package brume-vexo"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# The bytes of a WAV file's data chunk, on stdout (nothing when there is none).
samples() {
  python3 - "$1" <<'EOF'
import struct, sys
b = open(sys.argv[1], 'rb').read()
at = 12
while at + 8 <= len(b):
    tag, size = struct.unpack_from('<4sI', b, at)
    if tag == b'data':
        sys.stdout.buffer.write(b[at + 8:at + 8 + size])
        break
    at += 8 + size + (size & 1)
EOF
}
pass() { echo "ok: $*"; }

# The build's file for a packaged one, stripped as the release strips it
# when it is a program, in $work/expected.
expected_of() {  # build file
  local f=$1 e=$work/expected
  case $(basename "$f") in
    brume-vexo-editor) cp "$f" "$e" && strip --remove-section=.comment --remove-section=.note "$e" ;;
    *.so | *.clap) cp "$f" "$e" && strip --remove-section=.comment --remove-section=.note --strip-unneeded "$e" ;;
    *) cp "$f" "$e" ;;
  esac
  echo "$e"
}

# Every file under a packaged folder equals the build's, and no file is
# missing or extra.
compare_tree() {  # label, packaged folder, build folder
  local label=$1 got=$2 want=$3 f bad=0
  if ! diff <(cd "$got" && find . -type f | sort) <(cd "$want" && find . -type f | sort) >"$work/list.diff"; then
    fail "$label: the files differ from the build's: $(head -5 "$work/list.diff" | tr '\n' ' ')"
    return
  fi
  while IFS= read -r f; do
    cmp -s "$got/$f" "$(expected_of "$want/$f")" || { fail "$label: $f differs from the build"; bad=1; }
  done < <(cd "$got" && find . -type f | sort)
  [ "$bad" = 1 ] || pass "$label equals the build ($(cd "$got" && find . -type f | wc -l) files)"
}

# ---------------------------------------------------------------------------
echo "--- the Debian package $(basename "$deb")"
mkdir -p "$work/deb"
dpkg-deb -x "$deb" "$work/deb"
compare_tree "LV2 bundle" "$work/deb/usr/lib/lv2/brume-vexo.lv2" "$build/bundles/brume-vexo.lv2"
compare_tree "VST3 bundle" "$work/deb/usr/lib/vst3/brume-vexo.vst3" "$build/bundles/brume-vexo.vst3"
compare_tree "CLAP folder" "$work/deb/usr/lib/clap/brume-vexo" "$build/bundles/brume-vexo"
compare_tree "VST3 presets" "$work/deb/usr/share/vst3/presets" "$build/presets"
others=$(cd "$work/deb" && find . -type f | grep -v -e '^./usr/lib/lv2/brume-vexo.lv2/' -e '^./usr/lib/vst3/brume-vexo.vst3/' \
  -e '^./usr/lib/clap/brume-vexo/' -e '^./usr/share/vst3/presets/Brumeworks/Vexo/' | sort | tr '\n' ' ')
[ "$others" = "./usr/share/doc/brume-vexo/changelog.gz ./usr/share/doc/brume-vexo/copyright ./usr/share/lintian/overrides/brume-vexo " ] &&
  pass "besides: the changelog, the copyright and lintian's overrides" || fail "unexpected files: $others"
control=$(dpkg-deb -f "$deb")
grep -q '^Section: sound$' <<<"$control" || fail "the package's section is not sound"
grep -q '^Depends: .*libc6' <<<"$control" || fail "Depends lacks libc6: $(grep '^Depends' <<<"$control")"
grep -q '^Depends: .*webkit' <<<"$control" && fail "WebKitGTK is in Depends: the plug-ins work without it"
grep -q '^Recommends: .*libwebkit2gtk-4.1-0' <<<"$control" || fail "Recommends lacks libwebkit2gtk-4.1-0"
pass "control: $(grep -E '^(Depends|Recommends):' <<<"$control" | tr '\n' ' ')"

lintian -I -E --pedantic --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1
if grep -E '^[EW]: ' "$work/lintian.txt"; then
  fail "lintian reports errors or warnings"
else
  pass "lintian: no error, no warning ($(grep -c '^[IPX]: ' "$work/lintian.txt") remarks)"
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing the package with apt-get needs root"
else
  for f in /usr/lib/lv2/brume-vexo.lv2 /usr/lib/vst3/brume-vexo.vst3 /usr/lib/clap/brume-vexo; do
    [ ! -e "$f" ] || fail "$f exists before the package is installed"
  done
  installed=1
  if DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb" >"$work/apt.log" 2>&1; then
    pass "apt-get install ./$(basename "$deb")"
    dpkg -L brume-vexo >"$work/files"
    # lv2ls and lv2apply as a user without LV2_PATH and without ~/.lv2.
    if env -u LV2_PATH HOME="$work/home" lv2ls | grep -qx "$uri"; then
      pass "lv2ls lists $uri"
    else
      fail "lv2ls does not list $uri"
    fi
    env -u LV2_PATH HOME="$work/home" lv2info "$uri" | grep -q 'file:///usr/lib/lv2/brume-vexo.lv2/' ||
      fail "lv2info does not show the bundle in /usr/lib/lv2"
    mkdir -p "$work/built-lv2" && ln -s "$build/bundles/brume-vexo.lv2" "$work/built-lv2/"
    sox -n -r 48000 -c 1 -b 32 -e floating-point "$work/in.wav" synth 1 pinknoise gain -6
    env -u LV2_PATH HOME="$work/home" lv2apply -i "$work/in.wav" -o "$work/installed.wav" -c cutoff 9 -c lfo_amt 12 "$uri" &&
      LV2_PATH="$work/built-lv2" HOME="$work/home" lv2apply -i "$work/in.wav" -o "$work/built.wav" -c cutoff 9 -c lfo_amt 12 "$uri" ||
      fail "lv2apply could not render"
    # The samples are compared, not the files: libsndfile writes the time of
    # writing, to the second, into the PEAK chunk of a float WAV file.
    if [ "$(samples "$work/built.wav" | wc -c)" -gt 0 ] && cmp -s <(samples "$work/installed.wav") <(samples "$work/built.wav"); then
      pass "lv2apply through the installed bundle renders the build's bits ($(samples "$work/built.wav" | sha256sum | cut -c1-16))"
    else
      fail "the installed bundle renders other bits than the build"
    fi
    if [ -n "$tools" ] && [ -x "$tools/vst3-validator" ]; then
      if "$tools/vst3-validator" -e /usr/lib/vst3/brume-vexo.vst3 >"$work/validator.log" 2>&1; then
        pass "VST3 validator on /usr/lib/vst3/brume-vexo.vst3: $(grep -E -o 'Result: [0-9]+ tests passed, [0-9]+ tests failed' "$work/validator.log" | tail -1)"
      else
        tail -20 "$work/validator.log"
        fail "the VST3 validator fails on the installed bundle"
      fi
    else
      echo "skipped: no VST3 validator (../shared/tools)"
    fi
    if DEBIAN_FRONTEND=noninteractive apt-get remove -y brume-vexo >"$work/apt.log" 2>&1; then
      installed=0
      left=$(while IFS= read -r f; do [ -f "$f" ] && echo "$f"; done <"$work/files")
      [ -z "$left" ] && pass "apt-get remove leaves none of its files" || fail "left after removal: $left"
      for f in /usr/lib/lv2/brume-vexo.lv2 /usr/lib/vst3/brume-vexo.vst3 /usr/lib/clap/brume-vexo /usr/share/vst3/presets/Brumeworks; do
        [ ! -e "$f" ] || fail "$f is left after removal"
      done
    else
      cat "$work/apt.log"
      fail "apt-get remove failed"
    fi
  else
    cat "$work/apt.log"
    fail "apt-get install failed"
  fi
fi

# ---------------------------------------------------------------------------
echo "--- the archive $(basename "$archive")"
mkdir -p "$work/unpacked" "$work/user"
tar -xJf "$archive" -C "$work/unpacked"
top=$(ls "$work/unpacked")
[ "$top" = "$(basename "$archive" .tar.xz)" ] || fail "the archive's folder is $top"
a=$work/unpacked/$top
compare_tree "archive's LV2 bundle" "$a/lv2/brume-vexo.lv2" "$build/bundles/brume-vexo.lv2"
compare_tree "archive's VST3 bundle" "$a/vst3/brume-vexo.vst3" "$build/bundles/brume-vexo.vst3"
compare_tree "archive's CLAP folder" "$a/clap/brume-vexo" "$build/bundles/brume-vexo"
compare_tree "archive's presets" "$a/presets" "$build/presets"

u=$work/user
mkdir -p "$u/.vst3/presets/Brumeworks/Vexo"
echo mine >"$u/.vst3/presets/Brumeworks/Vexo/My Own.vstpreset"
if "$a/install.sh" --prefix "$u" >"$work/install.log" 2>&1; then
  pass "install.sh --prefix: $(wc -l <"$work/install.log") lines of output"
else
  cat "$work/install.log"
  fail "install.sh --prefix failed"
fi
compare_tree "installed LV2 bundle" "$u/.lv2/brume-vexo.lv2" "$a/lv2/brume-vexo.lv2"
compare_tree "installed CLAP folder" "$u/.clap/brume-vexo" "$a/clap/brume-vexo"
compare_tree "installed VST3 bundle" "$u/.vst3/brume-vexo.vst3" "$a/vst3/brume-vexo.vst3"
ours=$(ls "$a/presets/Brumeworks/Vexo" | wc -l)
[ "$(ls "$u/.vst3/presets/Brumeworks/Vexo" | wc -l)" -eq $((ours + 1)) ] || fail "the presets are not installed beside the user's"
if env -u LV2_PATH HOME="$u" lv2ls | grep -qx "$uri"; then
  pass "lv2ls finds the plug-in in the new home"
else
  fail "lv2ls does not find the plug-in in $u/.lv2"
fi
"$a/install.sh" --prefix "$u" >/dev/null 2>&1 || fail "a second install.sh --prefix failed"
[ "$(find "$u/.lv2" -name '*.so' | wc -l)" -eq 1 ] || fail "a second install left two LV2 modules"
"$a/install.sh" --uninstall --prefix "$u" >"$work/uninstall.log" 2>&1 || fail "install.sh --uninstall failed"
left=$(cd "$u" && find . -type f | sort | tr '\n' ' ')
[ "$left" = "./.vst3/presets/Brumeworks/Vexo/My Own.vstpreset " ] &&
  pass "--uninstall removes everything it installed and keeps the user's preset" || fail "after --uninstall: $left"

echo
if [ "$failures" -eq 0 ]; then
  echo "PASS: the Linux release files"
else
  echo "FAIL: $failures checks of the Linux release files"
  exit 1
fi
