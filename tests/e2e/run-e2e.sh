#!/usr/bin/env bash
# The end-to-end stage: the system as a lab runs it (scripts/run.sh), behind
# Debian's lighttpd and then Apache httpd, each as www-data on port 80 of
# the page's address, driven by curl, headless Chromium (playwright-core)
# and a load client that sends from eight loopback addresses, with the
# station killed and stopped and gateways killed under load.
#
#   bash tests/e2e/run-e2e.sh            everything: install, build, both servers
#   SVD_E2E_SERVERS=apache bash tests/e2e/run-e2e.sh     one server
#   SVD_E2E_TESTS="answers browser" bash tests/e2e/run-e2e.sh   some test files
#   SVD_E2E_NETNS=1 bash tests/e2e/run-e2e.sh   in a network namespace of its own
#
# Needs root (port 80, the www-data run folder). All traffic stays on this
# machine's loopback: when the host name does not resolve to a loopback
# address, or when SVD_E2E_NETNS=1, the tests run in a network namespace of
# their own (unshare --net --uts, host name localhost), where the servers
# and the browser see nothing but lo. Screenshots, logs and load figures go
# to build-release/e2e/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$(pwd)
build=$top/build-release
e2e=$build/e2e
servers=${SVD_E2E_SERVERS:-lighttpd apache}
tests=${SVD_E2E_TESTS:-runcommand answers browser load faults}

if [ "$(id -u)" != 0 ]; then
  echo "The end-to-end tests need root (port 80, a run folder for www-data)." >&2
  exit 1
fi

if [ "${1:-}" != --tests ]; then
  source scripts/packages.sh
  # Debian starts a web server at its installation when nothing forbids it;
  # that one would hold port 80. Keep services from starting while the
  # packages go in, unless the machine already has its own rule.
  policy=/usr/sbin/policy-rc.d
  own_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 0755 "$policy"
    own_policy=1
  fi
  svd_install cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libpng-dev \
    lighttpd apache2 chromium curl iproute2 util-linux bsdutils
  command -v node >/dev/null || svd_install nodejs
  command -v npm >/dev/null || svd_install npm
  ((own_policy)) && rm -f "$policy"

  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$(nproc)" --target SvdCGI SvdWeb svdstation e2e_pngcheck
  mkdir -p "$e2e/node"
  cp tests/e2e/package.json tests/e2e/package-lock.json "$e2e/node/"
  (cd "$e2e/node" && npm ci --no-audit --no-fund --loglevel=error)

  ip=$(perl scripts/webserver/page-address.pl "$(hostname)" || true)
  if [[ $ip != 127.* ]] || [ "${SVD_E2E_NETNS:-0}" = 1 ]; then
    if [[ $ip != 127.* ]]; then
      echo "The host name $(hostname) resolves to ${ip:-nothing}, not to a loopback address:"
    else
      echo "SVD_E2E_NETNS=1:"
    fi
    echo "the end-to-end tests run in a network namespace of their own (host name localhost, only lo)."
    exec unshare --net --uts -- bash tests/e2e/run-e2e.sh --tests --netns
  fi
  exec bash tests/e2e/run-e2e.sh --tests
fi

# A run of scripts/run.sh shares port 80 and the www-data IPC namespaces with
# the tests, in a network namespace too (the platform tells a live namespace
# from a dead one by the listening sockets that its own network namespace
# sees, so a station of the tests would take a running system's for dead).
lock=/var/lib/svdweb/server/run.lock
if [ -e "$lock" ] && ! flock -n "$lock" true; then
  echo "scripts/run.sh is running (pid $(cat /var/lib/svdweb/server/run.pid 2>/dev/null || echo ?)):" >&2
  echo "stop it before the end-to-end tests." >&2
  exit 1
fi
if [ "${2:-}" = --netns ]; then
  ip link set lo up
  hostname localhost
else
  # Port 80 of this machine is shared with whatever else runs here.
  busy=$(ss -Hltnp "sport = :80" 2>/dev/null || true)
  if [ -n "$busy" ]; then
    echo "Port 80 is in use; the end-to-end tests need it (or run them with SVD_E2E_NETNS=1):" >&2
    echo "$busy" >&2
    exit 1
  fi
fi
ip=$(perl scripts/webserver/page-address.pl "$(hostname)" || true)
echo "End-to-end tests on http://$ip/ (host name $(hostname)); servers: $servers"

work=$(mktemp -d /tmp/svd-e2e.XXXXXX)
chmod 0755 "$work"
trap 'rm -rf "$work"' EXIT
rm -rf "$e2e/artifacts"
mkdir -p "$e2e/artifacts"

failed=()
started=$SECONDS
for server in $servers; do
  for t in $tests; do
    echo
    echo "=== $t through $server"
    # Bounded: a test file that hangs is ended and counts as failed.
    if ! SVD_E2E_SERVER=$server SVD_E2E_WORK=$work SVD_E2E_BUILD=$e2e SVD_E2E_ARTIFACTS=$e2e/artifacts \
      timeout -k 10 900 node --test --test-reporter=spec --test-timeout=600000 "tests/e2e/$t.test.mjs"; then
      failed+=("$t through $server")
    fi
  done
done

echo
echo "End-to-end stage: $((SECONDS - started)) s; artifacts in $e2e/artifacts"
if ((${#failed[@]})); then
  echo "Failed: ${failed[*]}"
  exit 1
fi
echo "All end-to-end tests passed."
