#!/usr/bin/env bash
# Builds only what a user needs from the Linux build (build/linux): the LV2,
# VST3 and CLAP bundles and the small engine_units program, not the test
# programs.
# Configures build/linux the way scripts/build.sh does when it is not
# configured yet; an existing build is brought up to date, which costs
# nothing when it already is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if [ ! -f build/linux/CMakeCache.txt ]; then
  cmake -G Ninja -S . -B build/linux -DCMAKE_BUILD_TYPE=Release
fi
cmake --build build/linux --target vexo_lv2 vexo_vst3_module vexo_clap engine_units
