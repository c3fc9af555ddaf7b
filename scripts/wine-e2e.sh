#!/usr/bin/env bash
# End-to-end check of the Windows build under Wine:
#   wine-e2e.sh BUILD_DIR
# In a fresh folder beside the build's Wine prefix it runs svdstation.exe and
# SvdCGI.exe (which loads SvdWeb.dll through LoadLibraryA) with a CGI
# environment, and checks: the first page lists the channels; a Start command
# gives the image line, a PNG that decodes in the document folder, and the
# station's BMP file deleted; the station's clean stop on Ctrl+C; with no
# station the pipe's error reply; the broadcast path (the window message over
# the shared block) with Wine's Windows version of SvdCGI.exe set to a non-NT
# one, and an unanswered broadcast; and the gateway's console control events
# (Wine turns SIGINT into Ctrl+C): before its answer one ends it, right after
# it the exit work still saves both settings files whole. Exits non-zero at
# the first check that fails, with what it saw.
set -euo pipefail
build=$(cd "$1" && pwd)
run=$build/wine-run
[ -x "$run" ] || { echo "no $run: configure the Windows build first" >&2; exit 2; }
work=$build/e2e
rm -rf "$work"
mkdir -p "$work/docs"
cp "$build/SvdWeb.dll" "$build/SvdCGI.exe" "$build/svdstation.exe" "$work/"
cd "$work"
# The library's settings: the document folder of this check (a Windows path).
docs_win=$("$run" winepath -w "$work/docs/" 2>/dev/null | tr -d '\r')
printf '[TWebClients]\r\nHtmlRootDir=%s\r\nSvdSubDir=Svd\r\n' "$docs_win" >SvdWeb.INI

fail() {
  echo "wine e2e: FAILED: $*" >&2
  [ -f page.txt ] && { echo "--- last answer:" >&2; cat page.txt >&2; }
  [ -f station.log ] && { echo "--- station log:" >&2; cat station.log >&2; }
  exit 1
}
passed=0
ok() {
  echo "wine e2e: ok: $*"
  passed=$((passed + 1))
}

station_pid=
station_code=
start_station() {
  rm -f ready
  "$run" svdstation.exe --channels "UV 254,RI" --out out --ready-file ready >station.log 2>&1 &
  station_pid=$!
  for _ in $(seq 300); do
    [ -f ready ] && return 0
    kill -0 "$station_pid" 2>/dev/null || fail "svdstation.exe ended at start"
    sleep 0.1
  done
  fail "svdstation.exe not ready after 30 s"
}
stop_station() {
  if [ -n "$station_pid" ]; then
    kill -INT "$station_pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$station_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$station_pid" 2>/dev/null || true
    station_code=0
    wait "$station_pid" 2>/dev/null || station_code=$?
    station_pid=
  fi
}
trap stop_station EXIT

cgi() {  # query
  SERVER_PROTOCOL=HTTP/1.1 REQUEST_METHOD=GET REMOTE_ADDR=127.0.0.1 QUERY_STRING=$1 \
    timeout 60 "$run" SvdCGI.exe >page.txt 2>cgi-err.txt || fail "SvdCGI.exe exited with $? for '$1'"
  grep -q $'^Status: 200 OK\r$' page.txt || fail "no status 200 for '$1'"
  grep -q $'^Content-Type: text/html\r$' page.txt || fail "no content type for '$1'"
}

# --- Named pipe (Wine reports an NT version) ------------------------------------
start_station
cgi ""
grep -q '<option value="0" >UV 254</option>' page.txt &&
  grep -q '<option value="1" >RI</option>' page.txt || fail "the first page lists no channels"
ok "first page lists the station's channels"

cgi "cmdid=1&channel=1&acq=start"
grep -q '<img src="http://[0-9.]*/Svd/IP127_0_0_1_2.png" alt="chromatogram" />' page.txt ||
  fail "no image line after Start"
png=docs/Svd/IP127_0_0_1_2.png
[ -f "$png" ] || fail "no $png"
[ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$png is no PNG"
pngfix "$png" >/dev/null 2>&1 || fail "$png does not decode"
ok "Start gives the image line and a PNG that decodes"
bmp=$(sed -n 's/.*-> "OK \(.*\.bmp\)".*/\1/p' station.log | tail -1)
[ -n "$bmp" ] || fail "the station named no BMP file"
[ -z "$(ls out/*.bmp 2>/dev/null)" ] || fail "the BMP file $bmp is left in out/"
ok "the station's BMP file is deleted"
stop_station
[ "$station_code" = 0 ] && grep -q '^svdstation: stopping on a console event' station.log ||
  fail "svdstation.exe did not stop cleanly on Ctrl+C (exit code $station_code)"
ok "svdstation.exe stops cleanly on Ctrl+C"

# --- No station -------------------------------------------------------------------
cgi "cmdid=2&channel=1&acq=update"
grep -q 'SORVEDALE Error: ER TPipeClient.CreateFile error = 2' page.txt || fail "no pipe error reply without a station"
ok "without a station the page shows the pipe's error reply"

# --- Broadcast window message (SvdCGI.exe sees a non-NT Windows) --------------------
appkey='HKCU\Software\Wine\AppDefaults\SvdCGI.exe'
"$run" reg add "$appkey" /v Version /d win98 /f >/dev/null 2>&1
trap '"$run" reg delete "$appkey" /f >/dev/null 2>&1 || true; stop_station' EXIT
start_station
cgi "cmdid=3&channel=0&acq=start"
grep -q '<img src="http://[0-9.]*/Svd/IP127_0_0_1_4.png" alt="chromatogram" />' page.txt ||
  fail "no image line over the broadcast"
grep -q '^svdstation: window "cmdid=3 channel=0 acq=start" -> "OK ' station.log ||
  fail "the request did not come as a window message"
pngfix docs/Svd/IP127_0_0_1_4.png >/dev/null 2>&1 || fail "the broadcast's PNG does not decode"
ok "with a non-NT version the request goes as a window message and the reply comes back in its slot"
stop_station
cgi "cmdid=4&channel=0&acq=update"
grep -q 'SORVEDALE is not running on the server. Start it first.' page.txt ||
  fail "an unanswered broadcast does not show the station as not running"
ok "an unanswered broadcast shows the station as not running"

# --- Ctrl+C around the answer (Wine turns SIGINT into the console's Ctrl+C) ---------
# Before the answer is out the event ends the gateway as its default handling
# does, and nothing is written at exit; once the answer is out it waits for
# the exit work: the library's settings, saved at its unload, and the
# gateway's own are whole.
stop_station
mkdir -p standin/cgi-bin real/cgi-bin real/docs
cp SvdCGI.exe standin/cgi-bin/
cp "$build/tests/cgigate-libs/page/SvdWeb.dll" standin/
cp SvdCGI.exe real/cgi-bin/
cp SvdWeb.dll real/
gateway_env=(GATEWAY_INTERFACE=CGI/1.1 SERVER_PROTOCOL=HTTP/1.1 REQUEST_METHOD=GET REMOTE_ADDR=127.0.0.1)
(
  cd standin
  : >SvdCGI.INI
  env "${gateway_env[@]}" TESTLIB_WAIT="$("$run" winepath -w "$PWD/go" 2>/dev/null | tr -d '\r')" \
    "$run" cgi-bin/SvdCGI.exe >answer.txt 2>err.txt &
  pid=$!
  for _ in $(seq 600); do [ -f go.waiting ] && break; sleep 0.1; done
  [ -f go.waiting ] || { kill -KILL $pid; exit 3; }
  kill -INT $pid
  wait $pid || true
  # Ended there: no answer, and the gateway's own exit step (its setting)
  # never ran. (Windows' default handling is ExitProcess, which still runs
  # the library's unit finalisations; Wine reports exit code 0 for it.)
  [ ! -s answer.txt ] && [ ! -s SvdCGI.INI ] || exit 4

  # While the answer waits for a reader that stopped reading after its first
  # line: a megabyte more than the pipe holds.
  : >SvdCGI.INI
  rm -f answer.fifo
  mkfifo answer.fifo
  env "${gateway_env[@]}" TESTLIB_PAD=1048576 "$run" cgi-bin/SvdCGI.exe >answer.fifo 2>err.txt &
  pid=$!
  exec 4<answer.fifo
  IFS= read -r -t 60 first <&4 || { kill -KILL $pid; exit 5; }
  kill -INT $pid
  for _ in $(seq 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  if kill -0 $pid 2>/dev/null; then
    kill -KILL $pid
    exit 6
  fi
  wait $pid || true
  exec 4<&-
  [ ! -s SvdCGI.INI ] || exit 7
) || fail "Ctrl+C before the answer was out did not end the gateway (step $?)"
ok "Ctrl+C before the answer is out ends the gateway, while its library works and while the answer waits for its reader, without its exit steps"

cd real
lib_ini() { printf '[TWebClients]\r\nHtmlRootDir=%s\r\nSvdSubDir=Svd\r\n' "$docs_win"; }
docs_win=$("$run" winepath -w "$PWD/docs/" 2>/dev/null | tr -d '\r')
rm -f answer.fifo
mkfifo answer.fifo
rounds=12
cut=0
for round in $(seq "$rounds"); do
  lib_ini >SvdWeb.INI
  : >SvdCGI.INI
  env "${gateway_env[@]}" QUERY_STRING=cmdid=1 "$run" cgi-bin/SvdCGI.exe >answer.fifo 2>err.txt &
  pid=$!
  exec 3<answer.fifo
  length=
  while IFS= read -r -t 60 line <&3; do
    case $line in
      Content-Length:*) length=${line#Content-Length: } length=${length%$'\r'} ;;
      $'\r') break ;;
    esac
  done
  [ -n "$length" ] && body=$(timeout 60 head -c "$length" <&3) || body=
  kill -INT $pid 2>/dev/null || true
  code=0
  wait $pid || code=$?
  exec 3<&-
  case $body in *'</html>'*) ;; *) cd ..; fail "round $round: no whole page before the Ctrl+C" ;; esac
  lib=$(cat SvdWeb.INI)
  if [ "$code" != 0 ] || ! grep -q $'^\\[Env\\]\r$' SvdCGI.INI ||
    ! grep -q $'^SvdWebDLLDir=\r$' SvdCGI.INI || ! grep -q $'^Tag=0\r$' SvdWeb.INI ||
    ! grep -qF "HtmlRootDir=$docs_win" SvdWeb.INI || ! grep -q $'^SvdSubDir=Svd\r$' SvdWeb.INI ||
    ! grep -q '^SvdExePathName=' SvdWeb.INI; then
    cut=$((cut + 1))
    echo "wine e2e: round $round: exit code $code, SvdCGI.INI: $(cat -v SvdCGI.INI), SvdWeb.INI: $(echo "$lib" | cat -v)" >&2
  fi
done
cd ..
[ "$cut" = 0 ] || fail "$cut of $rounds gateways lost settings to a Ctrl+C right after their answer"
ok "Ctrl+C right after the answer waits for the exit work: both settings files whole ($rounds rounds)"

echo "wine e2e: $passed passed, 0 failed"
