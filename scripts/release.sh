#!/usr/bin/env bash
# Writes the release files into dist/ (or --out DIR):
#   Vexo-<version>-windows-x64-setup.exe     Windows installer (NSIS)
#   brume-vexo-<version>-windows-x64.zip     the Windows bundles, to copy by hand
#   brume-vexo_<version>_amd64.deb           Debian package
#   brume-vexo-<version>-linux-x86_64.tar.xz Linux archive with install.sh
#   SHA256SUMS
# Builds the plug-ins of both targets first (not the test programs). The
# version is the project's (project(VERSION) in CMakeLists.txt). Every file
# is reproducible: its timestamps are the last commit's date, its entries
# sorted, its owners root, so the same commit gives the same bytes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

out=$root/dist
while [ $# -gt 0 ]; do
  case $1 in
    --out)
      out=$(mkdir -p "$2" && cd "$2" && pwd)
      shift 2
      ;;
    *)
      echo "usage: $0 [--out DIR]" >&2
      exit 2
      ;;
  esac
done

started=$SECONDS
scripts/install-deps.sh
for target in linux windows; do
  if [ ! -f build/$target/CMakeCache.txt ]; then
    if [ $target = windows ]; then
      cmake -G Ninja -S . -B build/windows -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
    else
      cmake -G Ninja -S . -B build/linux -DCMAKE_BUILD_TYPE=Release
    fi
  fi
done
cmake --build build/linux --target vexo_lv2 vexo_vst3_module vexo_clap vexo_lv2_presets vexo_vst3_presets
cmake --build build/windows --target vexo_lv2 vexo_vst3_module vexo_clap vexo_lv2_presets vexo_vst3_presets \
  vexo_windows_zip

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/linux/CMakeCache.txt)
[ -n "$version" ] || { echo "no project version in build/linux/CMakeCache.txt" >&2; exit 1; }
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export TZ=UTC LC_ALL=C
umask 022

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
rm -f "$out"/Vexo-*-setup.exe "$out"/brume-vexo*.zip "$out"/brume-vexo*.deb "$out"/brume-vexo*.tar.xz "$out/SHA256SUMS"

# Gives every file under a folder the commit's time, so that archives
# store the same dates on every run.
touch_tree() { find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +; }

# Copies a folder tree with plain modes: folders and executables 0755,
# everything else 0644 (a module need not be executable to be loaded).
copy_tree() {  # source, target
  mkdir -p "$2"
  cp -R "$1/." "$2/"
  find "$2" -type d -exec chmod 0755 {} +
  find "$2" -type f -exec chmod 0644 {} +
  find "$2" -type f -name 'brume-vexo-editor' -exec chmod 0755 {} +
}

# ---------------------------------------------------------------------------
# Linux: the four parts, with symbols stripped (hosts need none; the
# package tools want none).

linux=$work/linux
copy_tree build/linux/bundles/brume-vexo.lv2 "$linux/lv2/brume-vexo.lv2"
copy_tree build/linux/bundles/brume-vexo.vst3 "$linux/vst3/brume-vexo.vst3"
copy_tree build/linux/bundles/brume-vexo "$linux/clap/brume-vexo"
copy_tree build/linux/presets "$linux/presets"
while IFS= read -r -d '' f; do
  case $(basename "$f") in
    brume-vexo-editor) strip --remove-section=.comment --remove-section=.note "$f" ;;
    *) strip --remove-section=.comment --remove-section=.note --strip-unneeded "$f" ;;
  esac
done < <(find "$linux" -type f \( -name '*.so' -o -name '*.clap' -o -name 'brume-vexo-editor' \) -print0)

# The Linux archive: the parts, the licence and install.sh.
archive=brume-vexo-$version-linux-x86_64
mkdir -p "$work/$archive"
cp -R "$linux/." "$work/$archive/"
install -m 0755 packaging/linux/install.sh "$work/$archive/install.sh"
install -m 0644 LICENSE "$work/$archive/LICENSE"
touch_tree "$work/$archive"
tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner -C "$work" -cf - "$archive" |
  xz -9e -T1 >"$out/$archive.tar.xz"

# ---------------------------------------------------------------------------
# The Debian package.

deb=$work/deb
mkdir -p "$deb/DEBIAN" "$deb/usr/lib/lv2" "$deb/usr/lib/vst3" "$deb/usr/lib/clap" \
  "$deb/usr/share/vst3/presets" "$deb/usr/share/doc/brume-vexo" "$deb/usr/share/lintian/overrides"
cp -R "$linux/lv2/brume-vexo.lv2" "$deb/usr/lib/lv2/"
cp -R "$linux/vst3/brume-vexo.vst3" "$deb/usr/lib/vst3/"
cp -R "$linux/clap/brume-vexo" "$deb/usr/lib/clap/"
cp -R "$linux/presets/Brumeworks" "$deb/usr/share/vst3/presets/"
install -m 0644 packaging/deb/copyright "$deb/usr/share/doc/brume-vexo/copyright"
{
  echo "brume-vexo ($version) stable; urgency=medium"
  echo
  echo "  * Vexo $version: the LV2, VST3 and CLAP plug-ins and the factory presets."
  echo
  echo " -- Brumeworks <support@brume-audio.org>  $(date -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n >"$deb/usr/share/doc/brume-vexo/changelog.gz"
chmod 0644 "$deb/usr/share/doc/brume-vexo/changelog.gz"
# What lintian says of this package by design (lintian -I -E --pedantic
# prints no error and no warning; these are its remarks, overridden here):
#  - executable-in-usr-lib: the editor's helper program lives in each
#    bundle, beside the module that starts it, as the formats' folders
#    require (hosts find a bundle as one folder).
#  - package-contains-documentation-outside-usr-share-doc and
#    extra-license-file: the editor's page (index.html) is the editor, not
#    documentation, and each bundle carries its licence, since a user may
#    copy a bundle on its own.
# Left as they are (information only): hardening-no-bindnow and
# hardening-no-fortify-functions; the modules are built with the project's
# own flags, the same on every build.
{
  for bundle in usr/lib/clap/brume-vexo usr/lib/lv2/brume-vexo.lv2 usr/lib/vst3/brume-vexo.vst3/Contents/x86_64-linux; do
    echo "brume-vexo: executable-in-usr-lib [$bundle/brume-vexo-editor]"
  done
  for resources in usr/lib/clap/brume-vexo/Resources usr/lib/lv2/brume-vexo.lv2 usr/lib/vst3/brume-vexo.vst3/Contents/Resources; do
    echo "brume-vexo: package-contains-documentation-outside-usr-share-doc [$resources/index.html]"
    echo "brume-vexo: package-contains-documentation-outside-usr-share-doc [$resources/LICENSE]"
    echo "brume-vexo: extra-license-file [$resources/LICENSE]"
  done
} >"$deb/usr/share/lintian/overrides/brume-vexo"
chmod 0644 "$deb/usr/share/lintian/overrides/brume-vexo"

# Depends and Recommends from the libraries the programs link: the modules
# need only what every desktop has; the editor's helper needs GTK 3 and
# WebKitGTK, which the plug-ins can do without.
mkdir -p "$work/shlibs/debian"
echo "Source: brume-vexo" >"$work/shlibs/debian/control"
modules=()
helpers=()
while IFS= read -r -d '' f; do
  case $(basename "$f") in
    brume-vexo-editor) helpers+=(-e "$f") ;;
    *) modules+=(-e "$f") ;;
  esac
done < <(find "$deb/usr/lib" -type f \( -name '*.so' -o -name '*.clap' -o -name 'brume-vexo-editor' \) -print0 | sort -z)
(cd "$work/shlibs" && dpkg-shlibdeps -O "${modules[@]}" -dRecommends "${helpers[@]}") >"$work/shlibs.txt"
depends=$(sed -n 's/^shlibs:Depends=//p' "$work/shlibs.txt")
recommends=$(sed -n 's/^shlibs:Recommends=//p' "$work/shlibs.txt")
[ -n "$depends" ] || { echo "dpkg-shlibdeps gave no Depends" >&2; cat "$work/shlibs.txt" >&2; exit 1; }

touch_tree "$deb"
size=$(du -sk --apparent-size --exclude=DEBIAN "$deb" | cut -f1)
{
  echo "Package: brume-vexo"
  echo "Version: $version"
  echo "Architecture: amd64"
  echo "Maintainer: Brumeworks <support@brume-audio.org>"
  echo "Installed-Size: $size"
  echo "Depends: $depends"
  [ -z "$recommends" ] || echo "Recommends: $recommends"
  echo "Section: sound"
  echo "Priority: optional"
  echo "Homepage: https://brume-audio.org/plugins/vexo"
  echo "Description: $(cat packaging/deb/description)"
} >"$deb/DEBIAN/control"
(cd "$deb" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$deb/DEBIAN/md5sums"
chmod 0644 "$deb/DEBIAN/control" "$deb/DEBIAN/md5sums"
chmod 0755 "$deb/DEBIAN"
touch_tree "$deb"
dpkg-deb --root-owner-group -Zxz --build "$deb" "$out/brume-vexo_${version}_amd64.deb" >/dev/null

# ---------------------------------------------------------------------------
# Windows: the zip the build packs, made again with fixed dates, modes and
# order (the build's own zip stores the files' times).

zip_name=brume-vexo-$version-windows-x64
python3 - "build/windows/package/$zip_name" "$out/$zip_name.zip" "$SOURCE_DATE_EPOCH" <<'PY'
import os, sys, time, zipfile
src, dst, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
stamp = time.gmtime(max(epoch, 315532800))[:6]  # zip dates start in 1980
base = os.path.dirname(src)
names = []
for folder, dirs, files in os.walk(src):
    names += [os.path.join(folder, f) for f in files]
with zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for path in sorted(names, key=lambda p: os.path.relpath(p, base).encode()):
        info = zipfile.ZipInfo(os.path.relpath(path, base).replace(os.sep, "/"), stamp)
        info.external_attr = 0o100644 << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        info.create_system = 3
        with open(path, "rb") as f:
            z.writestr(info, f.read(), compresslevel=9)
PY

echo "makensis $(makensis -VERSION)"
packaging/windows/build-installer.sh build/windows "$version" "$out/Vexo-$version-windows-x64-setup.exe"

(cd "$out" && sha256sum Vexo-"$version"-windows-x64-setup.exe "brume-vexo-$version-windows-x64.zip" \
  "brume-vexo_${version}_amd64.deb" "brume-vexo-$version-linux-x86_64.tar.xz" >SHA256SUMS)
echo "release files in $out ($((SECONDS - started)) s):"
(cd "$out" && ls -l --time-style=+ Vexo-*-setup.exe brume-vexo* SHA256SUMS)
