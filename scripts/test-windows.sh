#!/usr/bin/env bash
# The Windows stage of the tests: installs mingw-w64 and Wine when missing,
# builds the same sources for 64-bit Windows (build-win64) and runs, under
# Wine in the build's own prefix, the test programs through CTest and the
# end-to-end check (scripts/wine-e2e.sh); then builds everything for 32-bit
# Windows (build-win32), the original modules' target, which is compiled only
# (32-bit Wine does not run on these machines). libpng and GoogleTest are
# built for each target once and kept in its build folder. Exits non-zero
# when any step fails; Wine's server is stopped at the end either way.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
svd_install cmake make g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix libz-mingw-w64-dev \
  wine64 dpkg-dev googletest libpng-tools

jobs=${SVD_JOBS:-$(nproc)}
top=$(pwd)
win64=$top/build-win64
cmake -S . -B "$win64" --toolchain cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSVD_BENCH=OFF >/dev/null
cmake --build "$win64" -j"$jobs"

export WINEPREFIX=$win64/wineprefix
stop_wine() { WINEPREFIX=$win64/wineprefix /usr/lib/wine/wineserver -k 2>/dev/null || true; }
trap stop_wine EXIT
"$win64/wine-run" cmd /c exit 0 >/dev/null 2>&1  # makes the prefix once
# One server for the whole stage instead of one per program: the one that
# the last command left (it would end a few seconds later) is replaced.
/usr/lib/wine/wineserver -k 2>/dev/null || true
/usr/lib/wine/wineserver -w
/usr/lib/wine/wineserver -p
# Wine's own services start with the first program of a server and inherit
# its standard streams: started here on /dev/null, so that no test's output
# pipe is held open after the test has ended.
"$win64/wine-run" cmd /c exit 0 </dev/null >/dev/null 2>&1
(cd "$win64" && ctest -j"$jobs" --output-on-failure --timeout 300)
bash scripts/wine-e2e.sh "$win64"

cmake -S . -B build-win32 --toolchain cmake/mingw-w64-i686.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSVD_BENCH=OFF >/dev/null
cmake --build build-win32 -j"$jobs"
echo "32-bit Windows build: compiled (not run)"
