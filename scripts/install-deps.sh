#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need.
# Runs apt-get update once, and only when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config            # native build
  g++-mingw-w64-x86-64-posix                  # Windows x64 cross build
  wine wine64                                 # runs the Windows tests
  xvfb xauth                                  # X display for Windows tests that create windows (xvfb-run)
  libgtest-dev googletest libbenchmark-dev    # tests (GoogleTest source for the cross build) and benchmarks
  nlohmann-json3-dev                          # JSON reader of the VST3 moduleinfo.json test (header-only, both builds)
  lv2-dev liblilv-dev lilv-utils sordi        # LV2 headers, a real host, lv2apply, lv2_validate
  sox libsox-fmt-all                          # demo and render tests
  python3-matplotlib                          # demo pictures and response analysis (brings numpy)
  clang libclang-rt-14-dev                    # fuzzers (libFuzzer and sanitizer runtimes)
  chromium                                    # editor page tests and screenshot (Node.js and npm come with the machine)
  libx11-dev libwebkit2gtk-4.1-dev            # Linux editor: the modules link libX11, the helper GTK 3 and WebKitGTK 4.1
  xdotool imagemagick openbox x11-utils       # Linux editor tests: real pointer input, screenshots, a window manager, xwininfo
  jalv jackd2                                 # a real LV2 host with the editor (jalv.gtk3) on a dummy JACK server
  qtractor                                    # a real CLAP host (scans, loads and saves sessions headless)
  jq                                          # reads clap-info's JSON in the conformance checks
  nsis dpkg-dev lintian xz-utils              # release files: the Windows installer, the Debian package, the archive
  libasound2 libfreetype6 libfontconfig1 libpng16-16 libbrotli1  # run-time libraries of the pluginval conformance tool
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
