#!/usr/bin/env bash
# Runs the system as a lab runs it: builds it (as root), installs the
# gateway, the library and the data station stand-in into a run folder that
# belongs to the web server's user www-data, and starts svdstation and a web
# server on port 80 of the page's address, everything that serves a request
# running as www-data. Ctrl-C, or SIGINT, SIGTERM or SIGHUP sent to this
# script, stops every process it started and leaves no page file, no BMP and
# no IPC object behind.
#
#   bash scripts/run.sh [--server lighttpd|apache]   run (until Ctrl-C)
#   bash scripts/run.sh --restart-station            restart the station stand-in
#                                                    of the running instance alone
#
# Environment:
#   SVD_WEB_SERVER     lighttpd (default) or apache, when --server is not given
#   SVD_IPC_NAMESPACE  the IPC namespace of the station and the gateways (default svdweb)
#   SVD_DOCROOT        the web server's document root (default /var/www/html); written
#                      into the library's SvdWeb.INI as HtmlRootDir
#   SVD_RUN_ROOT       where the run lives (default /var/lib/svdweb)
#   SVD_STATION_ARGS   more svdstation options, split at blanks (e.g. --channels UV,RI)
#
# Layout under SVD_RUN_ROOT (the end-to-end tests rely on it):
#   cgi/          www-data, 0755: SvdCGI, SvdWeb.so, SvdCGI.INI, SvdWeb.INI and
#                 the page files; the gateway's current folder
#   station/      www-data, 0755: svdstation and its ready file;
#                 station/out/ the chromatogram BMP files
#   server/       root, 0755: the web server's configuration as run, the pid
#                 of this script (run.pid) and of the station (station.pid),
#                 the lock that keeps a second run out
# Images go to SVD_DOCROOT/Svd/ (www-data, 0755).
#
# Before changing anything: the stop routine must run to its end whatever
# state the processes are in (exited, stopped with SIGSTOP, hung), so it runs
# without set -e and bounds every wait; the children run in sessions of
# their own, so a Ctrl-C reaches this script alone and the stop goes in
# order (web server, left-over gateways, station, files).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

usage() {
  echo "usage: bash scripts/run.sh [--server lighttpd|apache] | --restart-station" >&2
  exit 2
}

server=${SVD_WEB_SERVER:-lighttpd}
mode=run
while (($#)); do
  case $1 in
    --server) (($# >= 2)) || usage; server=$2; shift 2 ;;
    --server=*) server=${1#--server=}; shift ;;
    --restart-station) mode=restart-station; shift ;;
    *) usage ;;
  esac
done
case $server in
  lighttpd | apache) ;;
  *) echo "unknown web server \"$server\": lighttpd or apache" >&2; exit 2 ;;
esac

if [ "$(id -u)" != 0 ]; then
  echo "scripts/run.sh sets up the run folder and port 80: run it as root (sudo bash scripts/run.sh)." >&2
  exit 1
fi

user=www-data
ns=${SVD_IPC_NAMESPACE:-svdweb}
docroot=${SVD_DOCROOT:-/var/www/html}
docroot=${docroot%/}
root=${SVD_RUN_ROOT:-/var/lib/svdweb}
root=${root%/}
cgi=$root/cgi
stn=$root/station
state=$root/server
cgi_timeout=30  # seconds; see the web server configurations
read -ra station_args <<<"${SVD_STATION_ARGS:-}"
mkdir -p "$state"

# --- Helpers -----------------------------------------------------------------

# Processes whose program file lies in the run folder (the station and the
# gateways), one pid a line. Gateways are started by the web server, not by
# this script; this finds them all the same.
run_processes() {
  { find /proc -mindepth 2 -maxdepth 2 -path '/proc/[0-9]*/exe' \( -lname "$cgi/*" -o -lname "$stn/*" \) \
    2>/dev/null || true; } | cut -d/ -f3
}

# Ends one process: SIGTERM (and SIGCONT, for one stopped with SIGSTOP), up
# to `seconds` for it to go, then SIGKILL. Reaps it when it is our child.
end_process() {  # pid, seconds
  local pid=$1 tenths=$(($2 * 10))
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null && kill -CONT "$pid" 2>/dev/null || true
  while ((tenths-- > 0)) && kill -0 "$pid" 2>/dev/null; do
    [ "$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null)" = Z ] && break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  return 0
}

# The IPC namespace folder (see platform/win32/ipcnamespace.h).
ipc_folders() {
  echo "/dev/shm/svd-ipc/$ns"
  echo "/tmp/svd-ipc/$ns"
}

# The folder that holds every user's namespaces must be root's (sticky, as
# /tmp): one that www-data made first would be refused to root's own
# processes afterwards.
ipc_root() {
  local r=/tmp/svd-ipc
  [ -d /dev/shm ] && [ -w /dev/shm ] && r=/dev/shm/svd-ipc
  [ -d "$r" ] || install -d -m 1777 "$r"
}

# Whatever a run leaves in its folders: page files, BMPs, the ready file,
# the IPC namespace.
clear_run_files() {
  rm -f "$cgi"/TMP*.\$\$\$ "$stn/ready" "$state/station.pid" "$state/restart.wanted"
  [ -d "$stn/out" ] && find "$stn/out" -mindepth 1 -delete
  local f
  for f in $(ipc_folders); do rm -rf "$f"; done
  return 0
}

# A key of an INI file's section, written with CR LF lines like the
# platform's profile calls write them; the rest of the file is kept.
ini_set() {  # file, section, key, value
  local tmp
  tmp=$(mktemp "$1.XXXXXX")
  awk -v sec="$2" -v key="$3" -v val="$4" '
    function out(line) { printf "%s\r\n", line }
    { sub(/\r$/, "") }
    /^[ \t]*\[/ {
      if (insec && !done) { out(key "=" val); done = 1 }
      s = $0; gsub(/^[ \t]*\[|\][ \t]*$/, "", s)
      insec = (tolower(s) == tolower(sec)); seen = seen || insec
      out($0); next
    }
    insec && !done {
      k = $0; sub(/=.*/, "", k); gsub(/^[ \t]+|[ \t]+$/, "", k)
      if (tolower(k) == tolower(key)) { out(key "=" val); done = 1; next }
    }
    { out($0) }
    END {
      if (!seen) out("[" sec "]")
      if (!done) out(key "=" val)
    }' "$1" >"$tmp" 2>/dev/null || : >"$tmp"
  [ -s "$1" ] || printf '[%s]\r\n%s=%s\r\n' "$2" "$3" "$4" >"$tmp"
  chown "$user:$user" "$tmp"
  chmod 0644 "$tmp"
  mv -f "$tmp" "$1"
}

ini_get() {  # file, section, key
  [ -f "$1" ] || return 0
  awk -v sec="$2" -v key="$3" '
    { sub(/\r$/, "") }
    /^[ \t]*\[/ { s = $0; gsub(/^[ \t]*\[|\][ \t]*$/, "", s); insec = (tolower(s) == tolower(sec)); next }
    insec {
      k = $0; sub(/=.*/, "", k); gsub(/^[ \t]+|[ \t]+$/, "", k)
      if (tolower(k) == tolower(key) && index($0, "=")) {
        v = substr($0, index($0, "=") + 1); gsub(/^[ \t]+|[ \t]+$/, "", v); print v; exit
      }
    }' "$1"
}

# --- Restart the station of the running instance ------------------------------

exec 9>"$state/run.lock"
if [ "$mode" = restart-station ]; then
  if flock -n 9; then
    echo "scripts/run.sh is not running (run folder $root)." >&2
    exit 1
  fi
  exec 9>&-
  pid=$(cat "$state/run.pid" 2>/dev/null || true)
  before=$(cat "$state/station.pid" 2>/dev/null || true)
  # The running script takes the request in its main loop; the signal is
  # sent again while the request file is still there, in case it came just
  # before the loop went back to waiting.
  : >"$state/restart.wanted"
  for i in $(seq 0 299); do
    if [ -e "$state/restart.wanted" ] && ((i % 20 == 0)); then
      kill -USR1 "$pid" 2>/dev/null || break
    fi
    now=$(cat "$state/station.pid" 2>/dev/null || true)
    if [ ! -e "$state/restart.wanted" ] && [ -n "$now" ] && [ "$now" != "$before" ]; then
      echo "svdstation restarted (pid $now)."
      exit 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$state/restart.wanted"
  echo "svdstation did not come back; see the terminal of scripts/run.sh (pid $pid)." >&2
  exit 1
fi

# --- Start -------------------------------------------------------------------

if ! flock -n 9; then
  pid=$(cat "$state/run.pid" 2>/dev/null || true)
  echo "scripts/run.sh is already running (pid ${pid:-?}, run folder $root)." >&2
  echo "Stop it first: Ctrl-C in its terminal, or kill -TERM ${pid:-<pid>}." >&2
  exit 1
fi
left=$(run_processes)
if [ -n "$left" ]; then
  echo "Processes of an earlier run still run from $root:" >&2
  for p in $left; do echo "  $(ps -o pid=,user=,args= -p "$p")" >&2; done
  echo "End them (kill $(echo $left)) and start again." >&2
  exit 1
fi
echo $$ >"$state/run.pid"
# A restart asked for by --restart-station is done by the main loop below.
restart_wanted=0
trap 'restart_wanted=1' USR1

source scripts/packages.sh
case $server in
  lighttpd) server_package=lighttpd ;;
  apache) server_package=apache2 ;;
esac
svd_install cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libpng-dev curl iproute2 \
  util-linux "$server_package"

cmake -S . -B build-release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-release -j"$(nproc)" --target SvdCGI SvdWeb svdstation
for f in SvdCGI SvdWeb.so svdstation; do
  if [ ! -e "build-release/$f" ]; then
    echo "build-release/$f is not built." >&2
    exit 1
  fi
done

# The page's addresses carry the host's first IPv4 address as the library
# resolves it (the host name looked up), and no port.
host=$(hostname)
ip=$(perl scripts/webserver/page-address.pl "$host" || true)
if [ -z "$ip" ]; then
  echo "The host name $host has no IPv4 address; the page's addresses need one (add it to /etc/hosts)." >&2
  exit 1
fi
url="http://$ip/cgi-bin/SvdCGI.exe"

# The run folder: www-data's, and only www-data writes there.
install -d -m 0755 "$root"
# (install -d sets the owner and mode of a folder that is there already too.)
install -d -m 0755 -o "$user" -g "$user" "$cgi" "$stn" "$stn/out"
install -m 0755 -o "$user" -g "$user" build-release/SvdCGI build-release/SvdWeb.so "$cgi/"
install -m 0755 -o "$user" -g "$user" build-release/svdstation "$stn/"
chmod go-w "$root" "$state"
ini_set "$cgi/SvdWeb.INI" TWebClients HtmlRootDir "$docroot/"
subdir=$(ini_get "$cgi/SvdWeb.INI" TWebClients SvdSubDir)
images=$docroot/${subdir:-Svd}
install -d -m 0755 "$docroot"
install -d -m 0755 -o "$user" -g "$user" "$images"
find "$cgi" "$stn" "$images" -maxdepth 1 -type f ! -user "$user" -exec chown "$user:$user" {} +
clear_run_files
ipc_root
# Images of an earlier run: their pages are gone.
find "$images" -maxdepth 1 -type f -name 'IP*.png' -delete

conf=$state/$server.conf
sed -e "s|@LISTEN_IP@|$ip|g" -e "s|@DOCROOT@|$docroot|g" -e "s|@CGI_DIR@|$cgi|g" \
  -e "s|@STATE_DIR@|$state|g" -e "s|@IPC_NAMESPACE@|$ns|g" -e "s|@CGI_TIMEOUT@|$cgi_timeout|g" \
  "scripts/webserver/$([ "$server" = apache ] && echo apache2 || echo lighttpd).conf" >"$conf"
case $server in
  lighttpd) server_cmd=(lighttpd -D -f "$conf"); check_cmd=(lighttpd -t -f "$conf") ;;
  apache) server_cmd=(apache2 -f "$conf" -D FOREGROUND); check_cmd=(apache2 -t -f "$conf") ;;
esac
if ! out=$("${check_cmd[@]}" 2>&1); then
  echo "$out" >&2
  echo "$server refused its configuration $conf." >&2
  exit 1
fi

station=""
httpd=""
stopped=0
stop_all() {
  set +e
  trap '' INT TERM HUP USR1
  ((stopped)) && return 0
  stopped=1
  # The web server first, so no new gateway starts; then the gateways it
  # left (a stalled one outlives its server); then the station.
  end_process "$httpd" 15
  local p
  for p in $(run_processes); do
    [ "$p" = "$station" ] || kill -TERM "$p" 2>/dev/null
  done
  for _ in $(seq 30); do
    p=$(run_processes | grep -vx "${station:-0}")
    [ -z "$p" ] && break
    sleep 0.1
  done
  for p in $(run_processes | grep -vx "${station:-0}"); do kill -KILL "$p" 2>/dev/null; done
  end_process "$station" 10
  for p in $(run_processes); do end_process "$p" 2; done
  clear_run_files
  rm -f "$state/run.pid"
  return 0
}
trap 'stop_all' EXIT
trap 'stop_all; exit 130' INT
trap 'stop_all; exit 143' TERM
trap 'stop_all; exit 129' HUP

start_station() {
  rm -f "$stn/ready" "$state/station.pid"
  (cd "$stn" && exec 9>&- && exec setsid setpriv --reuid="$user" --regid="$user" --init-groups \
    env SVD_IPC_NAMESPACE="$ns" "$stn/svdstation" --out "$stn/out" --ready-file "$stn/ready" "${station_args[@]}") &
  station=$!
  for _ in $(seq 100); do
    [ -s "$stn/ready" ] && break
    if ! kill -0 "$station" 2>/dev/null; then
      wait "$station" 2>/dev/null || true
      station=""
      echo "svdstation stopped at start-up (its message is above)." >&2
      return 1
    fi
    sleep 0.1
  done
  if [ ! -s "$stn/ready" ]; then
    echo "svdstation did not get ready within 10 s." >&2
    return 1
  fi
  echo "$station" >"$state/station.pid"
}

restart_station() {
  echo "Restarting svdstation."
  end_process "$station" 10
  station=""
  start_station || echo "svdstation did not start again; try once more: bash scripts/run.sh --restart-station" >&2
}

start_station || exit 1

# Apache opens /dev/stderr for its log, which fails when our standard error
# is a socket; a pipe of our own can always be opened again. Its reader
# outlives a Ctrl-C, so the server's last words still reach the terminal.
(exec 9>&- && exec setsid "${server_cmd[@]}") 2> >(trap '' INT TERM HUP && exec cat >&2) &
httpd=$!
# Ready when it listens on port 80 of the address and answers there.
listening=0
for _ in $(seq 100); do
  if ! kill -0 "$httpd" 2>/dev/null; then
    wait "$httpd" 2>/dev/null || true
    httpd=""
    break
  fi
  if ss -Hltnp "sport = :80" 2>/dev/null | grep -q "pid=$httpd," &&
    [ "$(curl -s -o /dev/null --max-time 5 -w '%{http_code}' "http://$ip/" || true)" != 000 ] &&
    kill -0 "$httpd" 2>/dev/null; then
    listening=1
    break
  fi
  sleep 0.1
done
if ((!listening)); then
  echo "$server did not start on $ip port 80 (its own message is above)." >&2
  holder=$(ss -Hltnp "sport = :80" 2>/dev/null | grep -o 'users:.*' | sort -u)
  [ -n "$holder" ] && echo "Port 80 is held by: $holder" >&2
  exit 1
fi

echo
case $ip in
  127.*)
    echo "Note: the page's address $ip is a loopback address (the host name $host resolves to it):"
    echo "only a browser on this machine can use the page. Give $host a network address in /etc/hosts"
    echo "for other machines."
    ;;
esac
echo "Running behind $server as $user; IPC namespace $ns; document root $docroot."
echo "Open $url"
echo "Stop with Ctrl-C; restart the station alone with: bash scripts/run.sh --restart-station"

while :; do
  if ((restart_wanted)); then
    restart_wanted=0
    if [ -e "$state/restart.wanted" ]; then
      rm -f "$state/restart.wanted"
      restart_station
    fi
  fi
  done_pid=""
  rc=0
  wait -n -p done_pid "$httpd" ${station:+"$station"} || rc=$?
  done_pid=${done_pid:-}
  if [ "$done_pid" = "$httpd" ]; then
    httpd=""
    echo "$server ended (status $rc)." >&2
    exit 1
  elif [ -n "$done_pid" ] && [ "$done_pid" = "$station" ]; then
    station=""
    rm -f "$state/station.pid"
    echo "svdstation ended (status $rc); pages say it is not running until: bash scripts/run.sh --restart-station" >&2
  fi
done
