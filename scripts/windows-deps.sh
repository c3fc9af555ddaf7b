#!/usr/bin/env bash
# Builds the third-party libraries of the Windows build for one mingw-w64
# target, once, into a folder of the build (later runs find them and stop):
#   windows-deps.sh TRIPLE DEPS_DIR
# TRIPLE is x86_64-w64-mingw32 or i686-w64-mingw32. DEPS_DIR receives
# include/, lib/ and the CMake package files of
#   - libpng, from Debian's own source package of the version that the main
#     archive lists (Debian ships no libpng for mingw), linked with the
#     static zlib of libz-mingw-w64-dev;
#   - GoogleTest, from the sources of Debian's googletest package.
# Both are static libraries, so the modules need only system DLLs.
#
# The source package comes through apt with a private apt state under
# DEPS_DIR: deb-src entries beside the machine's own Debian entries, in a
# lists folder of our own, so the machine's apt set-up is never changed. The
# security archive's source entries are left out: its newer versions are not
# always fetchable as sources, and the main archive's version is enough.
set -euo pipefail
triple=$1
deps=$(mkdir -p "$2" && cd "$2" && pwd)
stamp=$deps/.built
[ -f "$stamp" ] && exit 0

here=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$here/cmake/mingw-w64-$([ "$triple" = i686-w64-mingw32 ] && echo i686 || echo x86_64).cmake
sysroot=/usr/$triple
work=$deps/work
rm -rf "$work"
mkdir -p "$work"

# --- libpng source through a private apt state ---------------------------------
apt=$deps/apt
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts" "$apt/prefs"
: >"$apt/sources.list"
# deb822 stanzas of the Debian archive (not its security archive) as deb-src.
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  awk -v RS= -v ORS='\n\n' '/URIs:[^\n]*debian/ && !/debian-security/ && /Types:[^\n]*deb/ {
      sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >>"$apt/deb-src.sources"
done
# One-line entries of the same kind.
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  grep -E '^deb[[:space:]]' "$f" | grep debian | grep -v debian-security |
    sed -E 's/^deb[[:space:]]/deb-src /' >>"$apt/sources.list" || true
done
[ -s "$apt/deb-src.sources" ] && cp "$apt/deb-src.sources" "$apt/parts/"
aptopts=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parts"
  -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "Dir::Etc::Preferences=$apt/prefs/none"
  -o "Dir::Etc::PreferencesParts=$apt/prefs" -o "APT::Sandbox::User=root")
apt-get "${aptopts[@]}" -qq update
version=$(apt-cache "${aptopts[@]}" showsrc libpng1.6 | awk '/^Version:/ {print $2}' | sort -V | tail -1)
[ -n "$version" ] || { echo "no source package libpng1.6 in the Debian archive" >&2; exit 1; }
echo "libpng for $triple: Debian source package libpng1.6 $version"
(cd "$work" && apt-get "${aptopts[@]}" -qq source --download-only "libpng1.6=$version" &&
  dpkg-source -x ./*.dsc libpng >/dev/null)

cmake -S "$work/libpng" -B "$work/libpng-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" \
  -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
  -DZLIB_INCLUDE_DIR="$sysroot/include" -DZLIB_LIBRARY="$sysroot/lib/libz.a" >/dev/null
cmake --build "$work/libpng-build" -j"$(nproc)" >/dev/null
cmake --install "$work/libpng-build" >/dev/null

# --- GoogleTest --------------------------------------------------------------------
cmake -S /usr/src/googletest -B "$work/gtest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -DBUILD_GMOCK=ON \
  -Dgtest_force_shared_crt=ON >/dev/null
cmake --build "$work/gtest-build" -j"$(nproc)" >/dev/null
cmake --install "$work/gtest-build" >/dev/null

rm -rf "$work"
echo "$version" >"$stamp"
