# Sourced by the benchmark scripts (http.sh, phases.sh, png.sh, growth.sh).
#
# Each benchmark runs its own instance of the system: a run folder of its own
# under /tmp (removed at exit unless SVD_BENCH_KEEP=1), its own IPC namespace
# (SVD_IPC_NAMESPACE=svdbench-<pid>), its own svdstation and, where it needs
# one, its own lighttpd bound to 127.0.0.1 on a port of its own
# (SVD_BENCH_PORT, default 18481) with its own document root. So a benchmark
# never meets scripts/run.sh, the tests or another benchmark.
#
# Settings (environment):
#   SVD_BENCH_BUILD  build folder (default build-release in the checkout;
#                    configured and built here when it lacks the programs)
#   SVD_BENCH_PORT   lighttpd's port on 127.0.0.1 (default 18481)
#   SVD_BENCH_JOBS   build jobs (default 4)
#   SVD_BENCH_KEEP   1 keeps the run folder
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
TOP=$(cd "$BENCH_DIR/.." && pwd)
source "$TOP/scripts/packages.sh"

BUILD=${SVD_BENCH_BUILD:-$TOP/build-release}
PORT=${SVD_BENCH_PORT:-18481}
JOBS=${SVD_BENCH_JOBS:-4}
NS=svdbench-$$
export SVD_IPC_NAMESPACE=$NS

bench_install() {  # extra Debian packages...
  svd_install cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libpng-dev "$@"
}

bench_build() {  # extra targets...
  cmake -S "$TOP" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD" -j"$JOBS" --target SvdCGI SvdWeb svdstation "$@" >/dev/null
}

# The library writes the address of the machine's own host name into every
# page (it looks the name up once per request). Where the name is not known
# locally that lookup would ask a name server, so the benchmarks run only
# where the hosts file answers it.
if ! getent -s files ahostsv4 "$(hostname)" >/dev/null; then
  echo "the host name $(hostname) is not in /etc/hosts: add it (e.g. 127.0.1.1 $(hostname)) first." >&2
  exit 1
fi

RUN=$(mktemp -d /tmp/svd-bench.XXXXXX)
chmod 755 "$RUN"
STATION_PID=""
HTTPD_PID=""

bench_stop() {
  trap - EXIT INT TERM
  if [ -n "$HTTPD_PID" ]; then kill "$HTTPD_PID" 2>/dev/null || true; wait "$HTTPD_PID" 2>/dev/null || true; fi
  if [ -n "$STATION_PID" ]; then kill "$STATION_PID" 2>/dev/null || true; wait "$STATION_PID" 2>/dev/null || true; fi
  if [ "${SVD_BENCH_KEEP:-0}" = 1 ]; then echo "run folder kept: $RUN" >&2; else rm -rf "$RUN"; fi
  return 0
}
trap bench_stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --- statistics (numbers one per line on stdin) -------------------------------

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
minmax() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s..%s", lo, hi }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "nan"; else printf "%.3f\n", a / b }'; }
now_ns() { date +%s%N; }
# Runs `measure A rest...` and `measure B rest...` in each of ROUNDS rounds,
# the order alternating from round to round so that the machine's drift falls
# on both alike; each A, each B and each ratio A/B, a line each, go to
# $RUN/a, $RUN/b and $RUN/r.
alternate() {  # rounds, measure, A, B, rest...
  local rounds=$1 measure=$2 first=$3 second=$4 a b i
  shift 4
  : >"$RUN/a" >"$RUN/b" >"$RUN/r"
  for i in $(seq "$rounds"); do
    if ((i % 2)); then a=$("$measure" "$first" "$@"); b=$("$measure" "$second" "$@")
    else b=$("$measure" "$second" "$@"); a=$("$measure" "$first" "$@"); fi
    echo "$a" >>"$RUN/a"
    echo "$b" >>"$RUN/b"
    ratio "$a" "$b" >>"$RUN/r"
  done
}

# --- the instance -------------------------------------------------------------

# The gateway's folder: its own copies of SvdCGI and SvdWeb.so (the gateway
# finds the library in its current folder; the library writes its page
# files and settings there) and a library settings file whose document
# folder is the instance's own.
bench_setup_gateway() {
  mkdir -p "$RUN/cgi" "$RUN/htdocs" "$RUN/station-out"
  cp -f "$BUILD/SvdCGI" "$BUILD/SvdWeb.so" "$RUN/cgi/"
  printf '[TWebClients]\r\nHtmlRootDir=%s/\r\n' "$RUN/htdocs" >"$RUN/cgi/SvdWeb.INI"
}

bench_start_station() {
  rm -f "$RUN/station.ready"
  (cd "$RUN" && exec "$BUILD/svdstation" --out "$RUN/station-out" --ready-file "$RUN/station.ready" \
    2>"$RUN/station.log") &
  STATION_PID=$!
  for _ in $(seq 100); do
    [ -e "$RUN/station.ready" ] && return 0
    kill -0 "$STATION_PID" 2>/dev/null || { echo "svdstation stopped at start-up:" >&2; cat "$RUN/station.log" >&2; exit 1; }
    sleep 0.1
  done
  echo "svdstation did not get ready." >&2
  exit 1
}

# lighttpd on 127.0.0.1:$PORT: the gateway at /cgi-bin/SvdCGI.exe and each
# reference program "$RUN/min-NAME/MinimalCgi" at /cgi-bin/min-NAME.
bench_start_httpd() {  # reference names...
  local aliases="\"/cgi-bin/SvdCGI.exe\" => \"$RUN/cgi/SvdCGI\"" n
  for n in "$@"; do aliases+=", \"/cgi-bin/min-$n\" => \"$RUN/min-$n/MinimalCgi\""; done
  cat >"$RUN/lighttpd.conf" <<EOF
server.modules = ( "mod_alias", "mod_cgi", "mod_setenv" )
server.document-root = "$RUN/htdocs"
server.bind = "127.0.0.1"
server.port = $PORT
server.pid-file = "$RUN/lighttpd.pid"
server.errorlog = "$RUN/lighttpd-error.log"
server.upload-dirs = ( "$RUN" )
server.max-connections = 256
mimetype.assign = ( ".png" => "image/png", ".html" => "text/html" )
alias.url = ( $aliases )
\$HTTP["url"] =~ "^/cgi-bin/" {
  cgi.assign = ( "/SvdCGI" => "", "/MinimalCgi" => "" )
}
setenv.add-environment = ( "SVD_IPC_NAMESPACE" => "$NS" )
EOF
  lighttpd -t -f "$RUN/lighttpd.conf" >/dev/null
  lighttpd -D -f "$RUN/lighttpd.conf" &
  HTTPD_PID=$!
  for _ in $(seq 50); do
    curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$PORT/" && return 0
    kill -0 "$HTTPD_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "lighttpd did not start on 127.0.0.1:$PORT (port taken? see $RUN/lighttpd-error.log):" >&2
  cat "$RUN/lighttpd-error.log" >&2 || true
  exit 1
}

# The gateway run as the web server runs it, for one query: its CGI output
# (header lines and page) on stdout.
gateway_cgi() {  # query
  (cd "$RUN/cgi" && env -i PATH=/usr/bin:/bin SVD_IPC_NAMESPACE="$NS" GATEWAY_INTERFACE=CGI/1.1 \
    SERVER_PROTOCOL=HTTP/1.1 REQUEST_METHOD=GET REMOTE_ADDR=127.0.0.1 QUERY_STRING="$1" ./SvdCGI)
}

# The station's channel 0 run to 30 minutes and stopped, so every image
# request after it gets the same chromatogram.
bench_prepare_channel() {
  gateway_cgi "cmdid=1&channel=0&acq=1" >/dev/null
  for _ in $(seq 30); do gateway_cgi "cmdid=1&channel=0&acq=2&refresh=0" >/dev/null; done
  gateway_cgi "cmdid=1&channel=0&acq=0" >/dev/null
}

QUERY_PLAIN="cmdid=1"
QUERY_IMAGE="cmdid=1&channel=0&acq=0"

# A reference program that answers with exactly the bytes the gateway
# answers `query` with: $RUN/min-NAME/MinimalCgi. The answer comes from
# gateway_cgi, or from the command given after the query.
bench_make_reference() {  # name, query, [command that prints the answer...]
  local dir="$RUN/min-$1" query=$2
  shift 2
  mkdir -p "$dir"
  if (($#)); then "$@" "$query" >"$dir/answer.bin"; else gateway_cgi "$query" >"$dir/answer.bin"; fi
  grep -q "^Status: 200 OK" "$dir/answer.bin" || { echo "the gateway did not answer \"$query\":" >&2; head -20 "$dir/answer.bin" >&2; exit 1; }
  grep -q "SORVEDALE Error\|is not running" "$dir/answer.bin" && { echo "the station did not answer \"$query\":" >&2; cat "$dir/answer.bin" >&2; exit 1; }
  {
    echo "static const unsigned char page[] = {"
    od -An -v -tu1 "$dir/answer.bin" | awk '{ for (i = 1; i <= NF; i++) printf "%s,", $i; print "" }'
    echo "};"
  } >"$dir/page.h"
  cc -O2 -o "$dir/MinimalCgi" -DSVD_PAGE_HEADER="\"$dir/page.h\"" "$BENCH_DIR/MinimalCgi.c"
}

# The floor of binding a library per request: the reference `name` (made
# first by bench_make_reference) built again as $RUN/min-dl-NAME/MinimalCgi,
# which loads and frees an empty shared library before it answers.
bench_make_dl_reference() {  # name
  local src="$RUN/min-$1" dir="$RUN/min-dl-$1"
  mkdir -p "$dir"
  cp "$src/answer.bin" "$dir/"
  echo 'int svd_bench_empty(void) { return 0; }' >"$dir/empty.c"
  cc -O2 -shared -fPIC -o "$dir/empty.so" "$dir/empty.c"
  cc -O2 -o "$dir/MinimalCgi" -DSVD_PAGE_HEADER="\"$src/page.h\"" -DSVD_DLOPEN="\"$dir/empty.so\"" \
    "$BENCH_DIR/MinimalCgi.c" -ldl
}

bench_machine() {
  echo "machine: $(nproc) cores ($(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)), $(free -g | awk '/Mem:/ { print $2 }') GiB, $(. /etc/os-release && echo "$PRETTY_NAME"), kernel $(uname -r), load $(cut -d' ' -f1-3 /proc/loadavg)"
}
