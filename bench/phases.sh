#!/usr/bin/env bash
# Benchmark 2: the gateway alone, in its command-line test mode, against the
# minimal CGI program (MinimalCgi.c, printing the same answer bytes) started
# the same way: same argument, same small environment (env -i, as a web
# server gives a CGI program), same folder.
#
# Time: batches of BATCH runs of each program, alternating A B, B A, ...;
# per-run milliseconds, medians over the batches and the ratio per pair.
# Instructions: callgrind (one run each; the counts do not depend on load)
# with --collect-systime, so each phase also shows its system calls; the
# phases are the inclusive counts of the functions that do them (below).
# System calls in all: strace -f -c. (*callgrind counts some more system
# calls than strace, mostly at start-up where valgrind stands in for the
# kernel's program loading; strace's totals are the ones to quote.)
#
#   bash bench/phases.sh [ROUNDS [BATCH]]     (default 7 rounds of 40 runs)
#
# Phase                 functions (inclusive)
#   start and loader    everything outside main (the loader's relocations,
#                       the run-time's start-up and static constructors)
#   CGI environment     SetTestEnvFromCommandLine (test mode only)
#   library load        LoadLibraryA (dlopen of SvdWeb and what it needs)
#   settings            IniComponentProps + IniReadWriteVar (both INI files,
#                       read at start and written back at the end)
#   message id          RegisterWindowMessageA (the IPC namespace's atoms)
#   local address       TWebClients::LocalIP (host name lookup)
#   shared block        NextMsgSlot (the block's first opening: mapping and
#                       semaphore; the slot taken under the semaphore)
#   pipe exchange       TWebClient::SendHostMsg
#   image conversion    BmpFileToPngFile
#   page file           UniqueFileName, TStrings::SaveToFile and
#                       LoadFromFile, DeleteFileA
#   unload              FreeLibrary less the settings save inside it
#   rest of main        main less all of the above (request and response
#                       objects, the page's lines, the answer's writing)
#
# Last, the floor of binding a library per request: the minimal program that
# also loads and frees an empty shared library (MinimalCgi.c with
# SVD_DLOPEN), its time against the minimal program's, its instructions and
# its system calls.
source "$(dirname "$0")/common.sh"
ROUNDS=${1:-7}
BATCH=${2:-40}
bench_install valgrind strace
bench_build

bench_setup_gateway
bench_start_station
bench_prepare_channel

# Runs a program in the gateway's folder as the test mode is meant to be run.
testmode() {  # program, query, [wrapper...]
  local prog=$1 query=$2
  shift 2
  (cd "$RUN/cgi" && env -i PATH=/usr/bin:/bin SVD_IPC_NAMESPACE="$NS" "$@" "$prog" "/cgi-bin/SvdCGI.exe?$query")
}
gateway_testmode() { testmode ./SvdCGI "$1"; }
# The test mode's answer differs from the server's by the blank that the
# test mode puts after each argument (it shows in the page's client line).
bench_make_reference plain "$QUERY_PLAIN" gateway_testmode
bench_make_reference image "$QUERY_IMAGE" gateway_testmode
bench_make_dl_reference plain

batch_ms() {  # program, query
  local t0 t1 j
  t0=$(now_ns)
  for ((j = 0; j < BATCH; j++)); do testmode "$1" "$2" >/dev/null; done
  t1=$(now_ns)
  awk -v d=$((t1 - t0)) -v n="$BATCH" 'BEGIN { printf "%.3f\n", d / n / 1e6 }'
}

# Inclusive Ir and system calls per phase from one callgrind run.
phase_table() {  # callgrind output file, label
  local out=$1
  callgrind_annotate --inclusive=yes --threshold=100 --auto=no --show=Ir "$out" 2>/dev/null >"$out.ir"
  callgrind_annotate --inclusive=yes --threshold=100 --auto=no --show=sysCount "$out" 2>/dev/null >"$out.sc"
  awk -v label="$2" '
    function val(line,   v) { v = line; sub(/^ +/, "", v); sub(/ .*/, "", v); gsub(",", "", v); return v == "." ? 0 : v + 0 }
    function fname(line,   p) { p = index(line, ")"); return p ? substr(line, p + 1) : line }
    # The largest inclusive count among the lines that name the function
    # (a function can be listed once per source file it was inlined from).
    function take(file, key, line, name) {
      if (line ~ /PROGRAM TOTALS/) { total[file] = val(line); return }
      name = fname(line)
      for (k in pat) if (index(name, pat[k]) && val(line) > best[file, k]) best[file, k] = val(line)
    }
    BEGIN {
      n = split("main|:main [;env|SetTestEnvFromCommandLine();load|LoadLibraryA(;ini1|IniComponentProps(;ini2|IniReadWriteVar(;msg|RegisterWindowMessageA(;ip|TWebClients::LocalIP;blk|NextMsgSlot();pipe|TWebClient::SendHostMsg(;png|BmpFileToPngFile(;pf1|UniqueFileName;pf2|TStrings::SaveToFile(;pf3|TStrings::LoadFromFile(;pf4|DeleteFileA(;free|FreeLibrary(;save|TWebClients::~TWebClients()", items, ";")
      for (i = 1; i <= n; i++) { split(items[i], kv, "|"); pat[kv[1]] = kv[2] }
    }
    FNR == 1 { file++ }
    /^ *[0-9.]/ { take(file, "", $0) }
    END {
      printf "%s\n  %-18s %12s %10s\n", label, "phase", "instructions", "sys calls*"
      for (f = 1; f <= 2; f++) {
        v[f, "start and loader"] = total[f] - best[f, "main"]
        v[f, "CGI environment"] = best[f, "env"]
        v[f, "library load"] = best[f, "load"]
        v[f, "settings"] = best[f, "ini1"] + best[f, "ini2"]
        v[f, "message id"] = best[f, "msg"]
        v[f, "local address"] = best[f, "ip"]
        v[f, "shared block"] = best[f, "blk"]
        v[f, "pipe exchange"] = best[f, "pipe"]
        v[f, "image conversion"] = best[f, "png"]
        v[f, "page file"] = best[f, "pf1"] + best[f, "pf2"] + best[f, "pf3"] + best[f, "pf4"]
        v[f, "unload"] = best[f, "free"] - best[f, "save"]
        sum = 0
        split("CGI environment;library load;settings;message id;local address;shared block;pipe exchange;image conversion;page file;unload", ph, ";")
        for (i in ph) sum += v[f, ph[i]]
        v[f, "rest of main"] = best[f, "main"] - sum
        v[f, "total"] = total[f]
      }
      m = split("start and loader;CGI environment;library load;settings;message id;local address;shared block;pipe exchange;image conversion;page file;unload;rest of main;total", order, ";")
      for (i = 1; i <= m; i++) printf "  %-18s %12d %10d\n", order[i], v[1, order[i]], v[2, order[i]]
    }' "$out.ir" "$out.sc"
}

syscalls() {  # program, query: total system calls and the most frequent ones
  testmode "$1" "$2" strace -f -c -o "$RUN/strace.txt" >/dev/null
  awk '/^100.00/ { print "  system calls (strace -f -c): " $4 }' "$RUN/strace.txt"
  awk 'NR > 2 && $1 ~ /^[0-9]/ && $NF != "total" { printf "%s %s\n", $4, $NF }' "$RUN/strace.txt" | sort -rn | head -12 |
    awk '{ printf "    %5d %s\n", $1, $2 }'
}

bench_machine
echo "build: $BUILD; $ROUNDS rounds of $BATCH runs per program, alternating"
for page in plain image; do
  query=$QUERY_PLAIN
  [ "$page" = image ] && query=$QUERY_IMAGE
  min="$RUN/min-$page/MinimalCgi"
  cmp -s <(testmode ./SvdCGI "$query") "$RUN/min-$page/answer.bin" ||
    { echo "the test mode's answer differs from the reference's" >&2; exit 1; }
  alternate "$ROUNDS" batch_ms ./SvdCGI "$min" "$query"
  echo
  echo "== $page page, test mode: SvdCGI $(median <"$RUN/a") ms per run, minimal $(median <"$RUN/b") ms per run, time ratio SvdCGI/minimal $(median <"$RUN/r") (runs $(minmax <"$RUN/r"))"

  testmode ./SvdCGI "$query" valgrind --tool=callgrind --collect-systime=nsec \
    --callgrind-out-file="$RUN/cg.$page.gw" >/dev/null 2>"$RUN/vg.log"
  testmode "$min" "$query" valgrind --tool=callgrind --collect-systime=nsec \
    --callgrind-out-file="$RUN/cg.$page.min" >/dev/null 2>>"$RUN/vg.log"
  phase_table "$RUN/cg.$page.gw" "SvdCGI ($page page) under callgrind"
  phase_table "$RUN/cg.$page.min" "minimal program ($page page) under callgrind" | sed -n '1,3p;$p'
  gw=$(callgrind_annotate "$RUN/cg.$page.gw" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }')
  mn=$(callgrind_annotate "$RUN/cg.$page.min" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }')
  echo "  instructions SvdCGI/minimal: $(ratio "$gw" "$mn")"
  echo "SvdCGI ($page page):"
  syscalls ./SvdCGI "$query"
  echo "minimal program ($page page):"
  syscalls "$min" "$query"
done

dl="$RUN/min-dl-plain/MinimalCgi"
min="$RUN/min-plain/MinimalCgi"
alternate "$ROUNDS" batch_ms "$dl" "$min" "$QUERY_PLAIN"
echo
echo "== floor: the minimal program loading and freeing an empty library: $(median <"$RUN/a") ms per run, minimal $(median <"$RUN/b") ms per run, time ratio $(median <"$RUN/r") (runs $(minmax <"$RUN/r"))"
testmode "$dl" "$QUERY_PLAIN" valgrind --tool=callgrind --callgrind-out-file="$RUN/cg.dl" >/dev/null 2>>"$RUN/vg.log"
echo "  instructions: $(callgrind_annotate "$RUN/cg.dl" 2>/dev/null | awk '/PROGRAM TOTALS/ { print $1 }')"
syscalls "$dl" "$QUERY_PLAIN"
