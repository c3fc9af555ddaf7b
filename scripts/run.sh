#!/usr/bin/env bash
# Builds the system and runs it. Until the web server set-up lands, this
# starts the data station stand-in and runs the gateway's command-line test
# mode once against it, printing the CGI answer.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
svd_install cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libpng-dev

cmake -S . -B build-release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-release -j"$(nproc)"
if [ ! -x build-release/SvdCGI ]; then
  echo "The gateway SvdCGI is not built yet."
  exit 0
fi
work=$(mktemp -d)
station=""
if [ -x build-release/svdstation ]; then
  build-release/svdstation --out "$work/bmp" &
  station=$!
  sleep 0.5
fi
cp build-release/SvdWeb.so "$work/" 2>/dev/null || true
(cd "$work" && "$OLDPWD/build-release/SvdCGI" "/cgi-bin/SvdCGI.exe?cmdid=0&channel=0&acq=start")
[ -n "$station" ] && kill "$station"
