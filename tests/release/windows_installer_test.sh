#!/usr/bin/env bash
# The Windows installer, run as a user runs it, under Wine in a prefix of
# its own:
#   - a silent install puts the VST3, CLAP and LV2 bundles into Common Files
#     and the factory presets into the all-users VST3 preset folder, each
#     byte-identical to the build; Steinberg's validator passes on the VST3
#     at its installed path (when the tools are there); the Uninstall key
#     reads back in the 64-bit registry view;
#   - it carries the version in its version information;
#   - a second install over the first leaves one copy of everything, and an
#     install over an older version replaces its files (a file that only the
#     older version had goes) and its registration;
#   - the silent uninstall, waited for, removes every installed file and the
#     key, and keeps a preset the user put beside ours;
#   - with only the VST3 component chosen, nothing else is installed.
#
#   windows_installer_test.sh DIST_DIR WINDOWS_BUILD_DIR [TOOLS_DIR] [SCREENSHOT]
# Runs on an X display (xvfb-run). With SCREENSHOT, also opens the installer
# with its pages and saves a picture of its components page there (not a
# check: a picture for people).
set -uo pipefail

dist=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
tools=${3:-}
screenshot=${4:-}
root=$(cd "$(dirname "$0")/../.." && pwd)
setup=$(ls "$dist"/Vexo-*-windows-x64-setup.exe)
version=$(basename "$setup" | sed 's/^Vexo-\(.*\)-windows-x64-setup.exe$/\1/')
export WINEDEBUG=-all
export WINEPREFIX
WINEPREFIX=$(mktemp -d)
failures=0
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\BrumeworksVexo'

cleanup() {
  "$root/scripts/wine-session.sh" end >/dev/null 2>&1
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

[ -n "${DISPLAY:-}" ] || { echo "FAIL: no X display (run under xvfb-run)"; exit 1; }
"$root/scripts/wine-session.sh" begin >/dev/null || { echo "FAIL: no Wine session"; exit 1; }

c=$WINEPREFIX/drive_c
common="$c/Program Files/Common Files"
presets="$c/ProgramData/VST3 Presets/Brumeworks/Vexo"
instdir="$c/Program Files/Brumeworks/Vexo"
# What goes where: installed folder, the build's folder.
parts=(
  "$common/VST3/brume-vexo.vst3|$build/bundles/brume-vexo.vst3"
  "$common/CLAP/brume-vexo|$build/bundles/brume-vexo"
  "$common/LV2/brume-vexo.lv2|$build/bundles/brume-vexo.lv2"
  "$presets|$build/presets/Brumeworks/Vexo"
)

check_installed() {  # label
  local part got want
  for part in "${parts[@]}"; do
    got=${part%%|*} want=${part#*|}
    if [ ! -d "$got" ]; then
      fail "$1: ${got#"$c"/} is missing"
    elif diff -r "$want" "$got" >/dev/null; then
      pass "$1: ${got#"$c"/} equals the build ($(find "$got" -type f | wc -l) files)"
    else
      fail "$1: ${got#"$c"/} differs from the build: $(diff -rq "$want" "$got" | head -3 | tr '\n' ' ')"
    fi
  done
}

# Everything of ours under the prefix, one path per line.
ours() {
  (cd "$c" && find "Program Files/Common Files/VST3" "Program Files/Common Files/CLAP" "Program Files/Common Files/LV2" \
    "ProgramData/VST3 Presets" "Program Files/Brumeworks" -type f 2>/dev/null | sort)
}

uninstall() {  # waits: the uninstaller runs in place with _?=
  wine "C:\\Program Files\\Brumeworks\\Vexo\\uninstall.exe" /S _\?=C:\\Program Files\\Brumeworks\\Vexo
}

# 1. A silent install.
wine "$setup" /S
status=$?
[ "$status" -eq 0 ] && pass "silent install (exit 0)" || fail "silent install exited with $status"
check_installed "install"
[ -f "$instdir/uninstall.exe" ] || fail "no uninstall.exe in Program Files\\Brumeworks\\Vexo"

if [ -n "$tools" ] && [ -f "$tools/vst3-validator.exe" ]; then
  if wine "$tools/vst3-validator.exe" -e "C:\\Program Files\\Common Files\\VST3\\brume-vexo.vst3" >"$WINEPREFIX/validator.log" 2>&1; then
    pass "VST3 validator on the installed bundle: $(tr -d '\r' <"$WINEPREFIX/validator.log" | grep -E -o 'Result: [0-9]+ tests passed, [0-9]+ tests failed' | tail -1)"
  else
    tail -20 "$WINEPREFIX/validator.log"
    fail "the VST3 validator fails on the installed bundle"
  fi
else
  echo "skipped: no VST3 validator (../shared/tools)"
fi

reg=$(wine reg query "$key" /reg:64 2>/dev/null | tr -d '\r')
for want in "DisplayName    REG_SZ    Brumeworks Vexo" "DisplayVersion    REG_SZ    $version" \
  "Publisher    REG_SZ    Brumeworks" "QuietUninstallString    REG_SZ    \"C:\\Program Files\\Brumeworks\\Vexo\\uninstall.exe\" /S" \
  "UninstallString    REG_SZ    \"C:\\Program Files\\Brumeworks\\Vexo\\uninstall.exe\""; do
  grep -qF "$want" <<<"$reg" || fail "the Uninstall key lacks: $want"
done
size=$(sed -n 's/.*EstimatedSize    REG_DWORD    \(0x[0-9a-f]*\).*/\1/p' <<<"$reg")
[ -n "$size" ] && [ $((size)) -gt 1000 ] && pass "Uninstall key in the 64-bit view, EstimatedSize $((size)) KiB" ||
  fail "no plausible EstimatedSize in the Uninstall key: '$size'"
wine reg query "$key" /reg:32 >/dev/null 2>&1 && fail "the Uninstall key is in the 32-bit view too"

# The version information (UTF-16 in the installer's resources).
if python3 - "$setup" "$version" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
want = lambda key, value: (key + "\0").encode("utf-16-le") in data and (value + "\0").encode("utf-16-le") in data
sys.exit(0 if want("ProductVersion", sys.argv[2]) and want("CompanyName", "Brumeworks") and want("ProductName", "Vexo") else 1)
PY
then
  pass "version information: Vexo $version by Brumeworks"
else
  fail "the installer's version information lacks the product, the vendor or $version"
fi

# 2. Over the first install: one copy of everything.
before=$(ours)
wine "$setup" /S || fail "the second install failed"
check_installed "second install"
[ "$(ours)" = "$before" ] && pass "a second install leaves the same $(wc -l <<<"$before") files" ||
  fail "a second install changed the file list: $(diff <(echo "$before") <(ours) | head -5 | tr '\n' ' ')"

# 3. The silent uninstall keeps the user's preset.
echo mine >"$presets/My Own.vstpreset"
uninstall || fail "the uninstaller exited with $?"
rm -f "$instdir/uninstall.exe"  # run in place, it cannot delete itself
rmdir "$instdir" "$c/Program Files/Brumeworks" 2>/dev/null
left=$(ours)
[ "$left" = "ProgramData/VST3 Presets/Brumeworks/Vexo/My Own.vstpreset" ] &&
  pass "the uninstall removes every installed file and keeps the user's preset" ||
  fail "after the uninstall: $(tr '\n' ' ' <<<"$left")"
wine reg query "$key" /reg:64 >/dev/null 2>&1 && fail "the Uninstall key is still there"
rm -rf "$c/ProgramData/VST3 Presets/Brumeworks"

# 4. Over an older version, which had a file this one has not.
older=$WINEPREFIX/older-setup.exe
echo stale >"$WINEPREFIX/only-in-older.txt"
if "$root/packaging/windows/build-installer.sh" "$build" 1.2.5.0 "$older" "$WINEPREFIX/only-in-older.txt" >/dev/null; then
  wine "$older" /S || fail "the older installer failed"
  stale="$common/VST3/brume-vexo.vst3/Contents/Resources/only-in-older.txt"
  [ -f "$stale" ] || fail "the older installer did not install its own file"
  grep -q "DisplayVersion    REG_SZ    1.2.5.0" <<<"$(wine reg query "$key" /reg:64 2>/dev/null | tr -d '\r')" ||
    fail "the older installer did not register 1.2.5.0"
  wine "$setup" /S || fail "the install over the older version failed"
  check_installed "over 1.2.5.0"
  [ ! -e "$stale" ] && pass "the older version's own file is gone" || fail "the older version's file stayed: $stale"
  grep -q "DisplayVersion    REG_SZ    $version" <<<"$(wine reg query "$key" /reg:64 2>/dev/null | tr -d '\r')" &&
    pass "one registration, now $version" || fail "the registration does not say $version after the upgrade"
  uninstall || fail "the uninstaller exited with $?"
  rm -f "$instdir/uninstall.exe"
  rmdir "$instdir" "$c/Program Files/Brumeworks" 2>/dev/null
  [ -z "$(ours)" ] || fail "after uninstalling the upgrade: $(ours | tr '\n' ' ')"
else
  fail "could not build an older installer"
fi

# 5. Only the VST3 component.
wine "$setup" /S /FORMATS=vst3 || fail "the install of the VST3 component failed"
got=$(ours | grep -v '^Program Files/Brumeworks/Vexo/uninstall.exe$' | sed 's|^\(Program Files/Common Files/[^/]*/[^/]*\)/.*|\1|; s|^\(ProgramData/[^/]*\)/.*|\1|' | sort -u)
[ "$got" = "Program Files/Common Files/VST3/brume-vexo.vst3" ] && pass "with only VST3 chosen, only the VST3 bundle is installed" ||
  fail "with only VST3 chosen: $(tr '\n' ' ' <<<"$got")"
uninstall || fail "the uninstaller exited with $?"
rm -f "$instdir/uninstall.exe"
rmdir "$instdir" "$c/Program Files/Brumeworks" 2>/dev/null
[ -z "$(ours)" ] && pass "its uninstall leaves nothing" || fail "after uninstalling the VST3 component: $(ours | tr '\n' ' ')"

# A picture of the components page: welcome, Next, the licence, I Agree.
if [ -n "$screenshot" ] && command -v xdotool >/dev/null && command -v import >/dev/null; then
  mkdir -p "$(dirname "$screenshot")"
  wine "$setup" &
  pid=$!
  window=
  for _ in $(seq 60); do
    window=$(xdotool search --name "Brumeworks Vexo $version Setup" 2>/dev/null | head -1)
    [ -n "$window" ] && break
    sleep 0.5
  done
  if [ -n "$window" ]; then
    for _ in 1 2; do  # Next, I Agree
      sleep 1.5
      xdotool windowactivate --sync "$window" 2>/dev/null
      sleep 0.5
      xdotool key --window "$window" Return 2>/dev/null
    done
    sleep 2
    import -window root -crop "$(xwininfo -id "$window" | awk '/Width:/{w=$2} /Height:/{h=$2} /Absolute upper-left X:/{x=$4} /Absolute upper-left Y:/{y=$4} END{print w"x"h"+"x"+"y}')" \
      "$screenshot" 2>/dev/null && echo "screenshot of the components page: $screenshot"
  else
    echo "no installer window for the screenshot"
  fi
  kill "$pid" 2>/dev/null
  wineserver -k 2>/dev/null
fi

echo
if [ "$failures" -eq 0 ]; then
  echo "PASS: the Windows installer"
else
  echo "FAIL: $failures checks of the Windows installer"
  exit 1
fi
