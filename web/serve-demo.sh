#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts a kylocalserve host and a static server for web/ on 127.0.0.1, prints the address
# of the demo page, and stops both on Ctrl-C (or when the host exits by itself).
#
#   web/serve-demo.sh PATH/TO/kylocalserve-host [--web-port N] [-- HOST_OPTIONS...]
#
# --web-port 0 lets the system pick a free port (the default is 8301).
set -euo pipefail

usage() { echo "usage: $0 HOST_BINARY [--web-port N] [-- HOST_OPTIONS...]" >&2; exit 2; }

[ $# -ge 1 ] || usage
host_bin=$1; shift
web_port=8301
host_args=()
while [ $# -gt 0 ]; do
  case $1 in
    --web-port) [ $# -ge 2 ] || usage; web_port=$2; shift 2 ;;
    --) shift; host_args=("$@"); break ;;
    *) usage ;;
  esac
done
[ -x "$host_bin" ] || { echo "$0: $host_bin is not an executable host binary" >&2; exit 2; }

web_dir=$(cd "$(dirname "$0")" && pwd)
if ! command -v python3 >/dev/null 2>&1; then
  # shellcheck source=scripts/packages.sh
  . "$web_dir/../scripts/packages.sh"
  ky_need python3
fi

port_taken() {
  echo "$0: the page port $web_port on 127.0.0.1 is taken (by another program, or another" \
    "scripts/run.sh or serve-demo.sh still running)." >&2
  echo "Choose another with --web-port N: bash scripts/run.sh --web-port 8302" \
    "(or web/serve-demo.sh HOST_BINARY --web-port 8302); --web-port 0 takes any free port." >&2
  exit 1
}
# Before the host starts: a taken page port is the usual reason the static server cannot.
if [ "$web_port" != 0 ] && ! python3 -c 'import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))' "$web_port" 2>/dev/null; then
  port_taken
fi
work=$(mktemp -d)
host_pid=
web_pid=

cleanup() {
  trap - INT TERM EXIT
  for pid in $web_pid $host_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in $web_pid $host_pid; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM
trap cleanup EXIT

# Waits (bounded) for a line matching $2 in file $1 and prints it; fails if $3 exits first.
await_line() {
  local file=$1 pattern=$2 pid=$3 line
  for _ in $(seq 1 300); do
    line=$(grep -m1 -E "$pattern" "$file" 2>/dev/null || true)
    if [ -n "$line" ]; then echo "$line"; return 0; fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

"$host_bin" "${host_args[@]}" >"$work/host.out" &
host_pid=$!
if ! host_line=$(await_line "$work/host.out" '^listening on 127\.0\.0\.1:[0-9]+$' "$host_pid"); then
  echo "$0: the host did not report a port; its output:" >&2
  cat "$work/host.out" >&2
  exit 1
fi

python3 -u -m http.server "$web_port" --bind 127.0.0.1 --directory "$web_dir" >"$work/web.out" 2>&1 &
web_pid=$!
if ! web_line=$(await_line "$work/web.out" 'Serving HTTP on .* port [0-9]+' "$web_pid"); then
  grep -q 'Address already in use' "$work/web.out" && port_taken
  echo "$0: the static server did not start; its output:" >&2
  cat "$work/web.out" >&2
  exit 1
fi
web_port=$(sed -E 's/.* port ([0-9]+).*/\1/' <<<"$web_line")

echo "host: $host_line (pid $host_pid)"
echo "demo: http://127.0.0.1:$web_port/demo.html"
echo "Press Ctrl-C to stop both."

# Returns when either ends; the host ends by itself after "force_close_pub".
wait -n "$host_pid" "$web_pid" || true
