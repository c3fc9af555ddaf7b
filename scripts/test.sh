#!/usr/bin/env bash
# Installs what the tests need, builds the plain and the sanitizer
# configurations and runs every test of both. Exits non-zero when any
# build step or test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
svd_install cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libpng-dev \
  clang libclang-rt-14-dev

jobs=$(nproc)
run_config() {  # name, cmake options...
  local dir=build-$1
  shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest -j"$jobs" --output-on-failure --timeout 300)
}

run_config release -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_config asan -DCMAKE_BUILD_TYPE=Debug -DSVD_SANITIZE=ON -DSVD_BENCH=OFF

# Fuzz stage: every libFuzzer target (clang), each run for a fixed number of
# inputs from its seeds and regressions, the targets side by side (see
# tests/fuzz/fuzz.cmake); a finding fails. scripts/fuzz-long.sh runs longer.
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_COMPILER=clang -DSVD_FUZZ=ON -DSVD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzz_smoke

# End-to-end stage: the system as scripts/run.sh runs it, behind lighttpd and
# then Apache httpd as www-data, driven by curl, headless Chromium and a load
# client, with the station and gateways killed and stalled (tests/e2e/).
bash tests/e2e/run-e2e.sh

# Windows stage: the same sources built with mingw-w64 for 64-bit Windows and
# tested under Wine (CTest and an end-to-end check), and compiled for 32-bit
# Windows (see scripts/test-windows.sh).
SVD_JOBS=$jobs bash scripts/test-windows.sh
