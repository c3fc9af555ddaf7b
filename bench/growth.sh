#!/usr/bin/env bash
# Benchmark 4: growth. 10 000 requests in a row through lighttpd, each on a
# fresh connection, as a browser's refreshes come: image pages and plain
# pages in turn, the command counter advancing (so each request deletes the
# image of the page before it and the library writes a new one). The time
# of the last 1000 requests against the first 1000 (medians), and what the
# instance holds before and after: files in each of its folders, entries in
# its IPC namespace, processes, and the memory and open files of svdstation
# and lighttpd.
#
#   bash bench/growth.sh [COUNT [SECONDS]]     (default 10000 requests, at most 900 s)
#
# Traffic goes only to 127.0.0.1; the loop stops after COUNT requests or
# SECONDS, whichever comes first, and each request times out after 10 s.
source "$(dirname "$0")/common.sh"
COUNT=${1:-10000}
SECS=${2:-900}
bench_install lighttpd curl
bench_build svd_http_loop

bench_setup_gateway
bench_start_station
bench_prepare_channel
bench_start_httpd

proc_field() {  # pid, field of /proc/PID/status
  awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status"
}
snapshot() {
  local ipc="${SVD_IPC_ROOT:-/dev/shm/svd-ipc}/$NS"
  [ -d "$ipc" ] || ipc="/tmp/svd-ipc/$NS"
  echo "gateway folder files: $(find "$RUN/cgi" -type f | wc -l) (page files TMP*: $(find "$RUN/cgi" -name 'TMP*' | wc -l))"
  echo "settings bytes: SvdWeb.INI $(wc -c <"$RUN/cgi/SvdWeb.INI"), SvdCGI.INI $(wc -c <"$RUN/cgi/SvdCGI.INI")"
  echo "images (PNG) in the document folder: $(find "$RUN/htdocs" -type f | wc -l)"
  echo "BMP files in the station's folder: $(find "$RUN/station-out" -type f | wc -l)"
  echo "IPC namespace entries: $(find "$ipc" -mindepth 1 | wc -l)"
  local zombies
  zombies=$( (ps -o stat= --ppid "$HTTPD_PID"; ps -o stat= --ppid "$STATION_PID") | grep -c '^Z' || true)
  echo "processes under lighttpd: $(pgrep -P "$HTTPD_PID" | wc -l); zombies under lighttpd and svdstation: $zombies"
  echo "svdstation: VmRSS $(proc_field "$STATION_PID" VmRSS) kB, threads $(proc_field "$STATION_PID" Threads), open files $(ls "/proc/$STATION_PID/fd" | wc -l)"
  echo "lighttpd: VmRSS $(proc_field "$HTTPD_PID" VmRSS) kB, open files $(ls "/proc/$HTTPD_PID/fd" | wc -l)"
}

bench_machine
echo "build: $BUILD; $COUNT requests (at most ${SECS}s)"
snapshot >"$RUN/before"
"$BUILD/bench/svd_http_loop" "$PORT" "$COUNT" "$SECS" "$RUN/times" \
  "/cgi-bin/SvdCGI.exe?cmdid=%d&channel=0&acq=0" "/cgi-bin/SvdCGI.exe?cmdid=%d" | tee "$RUN/loop"
sleep 1
snapshot >"$RUN/after"
first=$(head -1000 "$RUN/times" | awk '{ print $1 }' | median)
last=$(tail -1000 "$RUN/times" | awk '{ print $1 }' | median)
echo "last 1000 / first 1000 (median time): $(ratio "$last" "$first")"
echo "before | after:"
paste -d'|' "$RUN/before" "$RUN/after" | awk -F'|' '{ printf "  %-70s | %s\n", $1, $2 }'
grep -v " ok$" "$RUN/times" | sort | uniq -c | head -5 || true
