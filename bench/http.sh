#!/usr/bin/env bash
# Benchmark 1: the cost of one request through lighttpd.
#
# The full request (lighttpd starts SvdCGI, which loads SvdWeb, exchanges
# with svdstation and relays the page) against the reference: a minimal C CGI
# program (MinimalCgi.c) that prints the same answer bytes through the same
# server. Two pages: the plain page (no channel chosen: no image) and the
# image page (channel 0 of a stopped 30-minute run: the station writes a BMP,
# the library converts it to PNG). Requests/s with wrk at 1 and at 16
# concurrent clients; the two programs alternate (A B, B A, ...) and each
# pair gives a ratio; the medians of several runs are printed. Last, the
# floor of binding a library per request: the minimal program that also
# loads and frees an empty shared library (MinimalCgi.c with SVD_DLOPEN)
# against the minimal program, on the plain page.
#
#   bash bench/http.sh [RUNS [SECONDS]]     (default 5 runs of 5 s each)
#
# Traffic goes only to 127.0.0.1; every wrk run is bounded by its duration
# and a 10 s request time-out.
source "$(dirname "$0")/common.sh"
RUNS=${1:-5}
SECS=${2:-5}
bench_install lighttpd wrk curl
bench_build

bench_setup_gateway
bench_start_station
bench_prepare_channel
bench_make_reference plain "$QUERY_PLAIN"
bench_make_reference image "$QUERY_IMAGE"
bench_make_dl_reference plain
bench_start_httpd plain image dl-plain

# Requests/s of one wrk run; fails when any answer was not 200.
rps() {  # url, connections
  local threads=$(($2 < 4 ? $2 : 4)) out
  out=$(wrk -t"$threads" -c"$2" -d"${SECS}s" --timeout 10s "$1")
  if grep -qE "Non-2xx|Socket errors" <<<"$out"; then
    echo "wrk reports failures for $1:" >&2
    echo "$out" >&2
    exit 1
  fi
  awk '/Requests\/sec:/ { print $2 }' <<<"$out"
}

base="http://127.0.0.1:$PORT/cgi-bin"
bench_machine
echo "build: $BUILD; $RUNS runs of ${SECS}s per program and case, alternating"
# Prints the medians of RUNS alternating pairs of A and B.
compare() {  # label, a url, b url, a name, b name, clients
  alternate "$RUNS" rps "$2" "$3" "$6"
  printf '%s, %2d clients: %s %8.1f req/s, %s %8.1f req/s, ratio %s (runs %s)\n' \
    "$1" "$6" "$4" "$(median <"$RUN/a")" "$5" "$(median <"$RUN/b")" "$(median <"$RUN/r")" "$(minmax <"$RUN/r")"
}

for page in plain image; do
  query=$QUERY_PLAIN
  [ "$page" = image ] && query=$QUERY_IMAGE
  a_url="$base/SvdCGI.exe?$query"
  b_url="$base/min-$page?$query"
  curl -sf -o /dev/null "$a_url" && curl -sf -o /dev/null "$b_url"
  size=$(($(wc -c <"$RUN/min-$page/answer.bin")))
  for c in 1 16; do
    compare "$(printf '%-5s page (%5d bytes)' "$page" "$size")" "$a_url" "$b_url" SvdCGI minimal "$c"
  done
done
dl_url="$base/min-dl-plain?$QUERY_PLAIN"
curl -sf -o /dev/null "$dl_url"
for c in 1 16; do
  compare "floor: a library loaded per request" "$dl_url" "$base/min-plain?$QUERY_PLAIN" "minimal+dlopen" minimal "$c"
done
