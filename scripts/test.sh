#!/usr/bin/env bash
# Runs every test: installs what is needed, builds both targets, runs the
# native tests and the Windows tests under Wine, compares a rendering of both
# builds bit for bit and carries saved states between them, runs the tests
# again with AddressSanitizer and UndefinedBehaviorSanitizer and the
# concurrency tests with ThreadSanitizer, fuzzes the state decoders
# (FUZZ_SECONDS per target, default 60), and makes the release files and
# installs them. Exits non-zero when anything fails.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

passed=0
failed=0
failures=()
step() {  # name command...
  local name=$1
  shift
  echo
  echo "=== $name"
  local began=$SECONDS
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$name")
  fi
  echo "=== $name: $((SECONDS - began)) s"
}

scripts/install-deps.sh || exit 1
scripts/build.sh || exit 1

export WINEDEBUG=-all

# Steps that run Wine programs outside Xvfb do it in a Wine session of their
# own, ended before the next step, so that no session outlives its display
# (scripts/wine-session.sh).
in_wine_session() {  # command...
  local status
  scripts/wine-session.sh begin || { scripts/wine-session.sh end; return 1; }
  "$@"
  status=$?
  scripts/wine-session.sh end || status=1
  return $status
}

step "Linux tests" ctest --test-dir build/linux --output-on-failure -j2
# The Windows tests prepare the Wine prefix and start and end their session
# themselves (a CTest fixture), on the Xvfb display, which is large enough
# for the editor at twice its size.
step "Windows tests (Wine)" xvfb-run -a -s "-screen 0 2048x1536x24" ctest --test-dir build/windows --output-on-failure
step "Editor page in Chromium" scripts/page-test.sh

# The demo, short, on the built bundles: renders through lv2apply and checks
# its own outputs (lengths, levels, the band-pass peak per Cutoff step).
step "Demo (short) on the built bundles" scripts/demo.sh --quick

# The same test signal through the Linux and the Windows module, LV2 and
# CLAP, must give the same bits.
compare_builds() {
  local module out sums=()
  for module in build/linux/bundles/brume-vexo.lv2/brume-vexo.so build/linux/bundles/brume-vexo/brume-vexo.clap; do
    out=$(build/linux/tests/render_checksum "$module") || return 1
    echo "linux $module: $out"
    sums+=("$out")
  done
  for module in build/windows/bundles/brume-vexo.lv2/brume-vexo.dll build/windows/bundles/brume-vexo/brume-vexo.clap; do
    out=$(wine build/windows/tests/render_checksum.exe "$module" | tr -d '\r') || return 1
    echo "windows $module: $out"
    sums+=("$out")
  done
  [ -n "${sums[0]}" ] && [ "$(printf '%s\n' "${sums[@]}" | sort -u | wc -l)" -eq 1 ]
}
step "Linux and Windows, LV2 and CLAP render the same bits" in_wine_session compare_builds

# A state saved by one build restores in the other, and a CLAP state in the
# LV2 module and back.
cross_state() {
  local dir out
  local linux_lv2=build/linux/bundles/brume-vexo.lv2/brume-vexo.so
  local windows_lv2=build/windows/bundles/brume-vexo.lv2/brume-vexo.dll
  local linux_clap=build/linux/bundles/brume-vexo/brume-vexo.clap
  local windows_clap=build/windows/bundles/brume-vexo/brume-vexo.clap
  dir=$(mktemp -d)
  linux_tool() { build/linux/tests/state_tool "$@"; }
  windows_tool() { wine build/windows/tests/state_tool.exe "$@" | tr -d '\r'; }
  # saver module, its state file, the values, then the loader and its module
  local crossings=(
    "linux_tool $linux_lv2 linux.state 3 9 12 windows_tool $windows_lv2"
    "windows_tool $windows_lv2 windows.state 11 4 1 linux_tool $linux_lv2"
    "linux_tool $linux_clap linux-clap.state 7 15 2 windows_tool $windows_clap"
    "windows_tool $windows_clap windows-clap.state 0 6 14 linux_tool $linux_clap"
    "windows_tool $windows_clap windows-clap.state 0 6 14 linux_tool $linux_lv2"
    "linux_tool $linux_lv2 linux.state 3 9 12 windows_tool $windows_clap"
  )
  local row saver smod file c a s loader lmod
  for row in "${crossings[@]}"; do
    read -r saver smod file c a s loader lmod <<<"$row"
    $saver save "$smod" "$dir/$file" "$c" "$a" "$s" >/dev/null || { echo "$saver could not save with $smod"; return 1; }
    out=$($loader load "$lmod" "$dir/$file")
    echo "$smod -> $lmod: $out"
    [ "$out" = "values $c $a $s" ] || return 1
  done
  rm -rf "$dir"
}
step "A saved state crosses between the builds and formats" in_wine_session cross_state

sanitized() {
  cmake -G Ninja -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXO_SANITIZE=address,undefined,float-cast-overflow &&
    cmake --build build/asan &&
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --test-dir build/asan --output-on-failure -j2
}
step "AddressSanitizer and UndefinedBehaviorSanitizer" sanitized

# The concurrency tests under ThreadSanitizer.
threads() {
  cmake -G Ninja -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXO_SANITIZE=thread &&
    cmake --build build/tsan --target stress_tests vexo_lv2 vexo_vst3_module vexo_clap &&
    TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan --output-on-failure -R stress_tests
}
step "ThreadSanitizer" threads

step "Fuzzing the state decoders" scripts/fuzz.sh

# Steinberg's validator and pluginval, when the prebuilt tools are present.
step "Conformance tools" scripts/validate.sh

# The release files: made twice (the second time into another folder) with
# the same bytes, then installed as users install them. The Debian package
# test installs into /usr/lib as root and removes the package again; it runs
# last, so that no other step meets the installed copy.
tools_dir=$(cd "$root/.." && pwd)/shared/tools
[ -d "$tools_dir" ] || tools_dir=
reproducible_release() {
  local again
  scripts/release.sh || return 1
  again=$(mktemp -d)
  scripts/release.sh --out "$again" >/dev/null || return 1
  echo "SHA256SUMS of the two runs:"
  cat dist/SHA256SUMS
  diff dist/SHA256SUMS "$again/SHA256SUMS" || return 1
  rm -rf "$again"
}
step "Release files, made twice with the same bytes" reproducible_release
step "Windows installer under Wine" xvfb-run -a -s "-screen 0 1280x1024x24" tests/release/windows_installer_test.sh \
  dist build/windows "$tools_dir" build/release/installer-components.png
step "Debian package and Linux archive, installed" tests/release/linux_packages_test.sh dist build/linux "$tools_dir"

echo
for f in "${failures[@]}"; do echo "FAILED: $f"; done
echo "suites: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
