#!/usr/bin/env bash
# Installs the Linux plug-ins for the current user: builds the bundles when
# needed and copies them whole into ~/.lv2/, ~/.vst3/ and ~/.clap/ (cmake
# --install).
# Arguments go to cmake --install, e.g. --prefix DIR puts them into DIR/.lv2/,
# DIR/.vst3/ and DIR/.clap/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/install-deps.sh
scripts/linux-bundles.sh >/dev/null
cmake --install build/linux "$@"
