#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Where kylocalserve-host spends its time per request, against the plain
# QTcpServer app: user-space instructions per request and the most expensive
# functions (callgrind), and the system calls of one request (strace).
# Needs what run.sh builds; run that once first. Knobs: PROFILE_REQUESTS
# (default 2000), KYLOCALSERVE_HOST, TOP (functions listed, default 45).
# The forwarded command get_cur_user is profiled too, for its own total.
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(dirname "$BENCH_DIR")
TOOLS=${BENCH_BUILD_DIR:-$ROOT/build/bench-tools}
HOST_BIN=${KYLOCALSERVE_HOST:-$ROOT/build/bench-qt6/examples/kylocalserve-host}
OUT=$BENCH_DIR/results/raw/profile
N=${PROFILE_REQUESTS:-2000}
TOP=${TOP:-45}
mkdir -p "$OUT"
# shellcheck source=scripts/packages.sh
. "$ROOT/scripts/packages.sh"
ky_need valgrind strace

PID=
cleanup() { [ -n "$PID" ] && kill "$PID" 2>/dev/null; wait 2>/dev/null || true; }
trap cleanup EXIT

wait_port() { # stdout-file -> port
    for _ in $(seq 120); do
        sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$1" | grep . && return 0
        sleep 0.25
    done
    return 1
}

GET_CUR_USER=(--target '/?params=eyJmdW5jdGlvbiI6ImdldF9jdXJfdXNlciIsInRhc2tfaWQiOjF9&callback=cb'
    --expect "cb('eyJhY2NvdW50X25hbWUiOiIiLCJjb2RlIjowLCJlcnJvciI6Im9rIiwidGFza19pZCI6MX0=')")
LOAD=()

# callgrind over N requests (LOAD: extra loadgen options) after a short
# warm-up; prints instructions per request.
callgrind_one() { # name command...
    local name=$1; shift
    rm -f "$OUT/cg.$name".*
    valgrind --tool=callgrind --callgrind-out-file="$OUT/cg.$name.%p" "$@" >"$OUT/$name.stdout" 2>"$OUT/$name.stderr" &
    PID=$!
    local port
    port=$(wait_port "$OUT/$name.stdout")
    "$TOOLS/loadgen" --port "$port" -c 1 -n 200 -d 60 --warmup 0 "${LOAD[@]}" >/dev/null
    callgrind_control -z "$PID" >/dev/null
    "$TOOLS/loadgen" --port "$port" -c 1 -n "$N" -d 300 --warmup 0 "${LOAD[@]}" >/dev/null
    callgrind_control -d "$PID" >/dev/null
    sleep 1
    kill "$PID"; wait "$PID" 2>/dev/null || true; PID=
    local dump
    dump=$(ls "$OUT/cg.$name".*.1 | head -n1)
    callgrind_annotate --inclusive=yes "$dump" >"$OUT/$name.inclusive.txt" 2>/dev/null
    callgrind_annotate "$dump" >"$OUT/$name.self.txt" 2>/dev/null
    local total
    total=$(sed -n 's/^ *\([0-9,]*\) .*PROGRAM TOTALS.*/\1/p' "$OUT/$name.inclusive.txt" | tr -d ,)
    echo "$name: $((total / N)) instructions per request in user space ($N requests, one client)"
}

# The system calls of a handful of requests, in order.
strace_one() { # name command...
    local name=$1; shift
    "$@" >"$OUT/$name.stdout" 2>/dev/null &
    PID=$!
    local port
    port=$(wait_port "$OUT/$name.stdout")
    "$TOOLS/loadgen" --port "$port" -c 1 -n 100 -d 60 --warmup 0 >/dev/null
    strace -f -p "$PID" -o "$OUT/$name.strace.txt" -s 64 2>/dev/null &
    local tracer=$!
    sleep 1
    "$TOOLS/loadgen" --port "$port" -c 1 -n 3 -d 60 --warmup 0 >/dev/null
    sleep 0.3
    kill -INT "$tracer"; wait "$tracer" 2>/dev/null || true
    kill "$PID"; wait "$PID" 2>/dev/null || true; PID=
}

echo "== callgrind"
callgrind_one kylocalserve "$HOST_BIN"
callgrind_one qtcp "$TOOLS/qtcp_peer" 18399
LOAD=("${GET_CUR_USER[@]}")
callgrind_one kylocalserve-get_cur_user "$HOST_BIN"
LOAD=()
echo
echo "== kylocalserve-host: inclusive instructions per request, top $TOP"
sed -n '/file:function/,$p' "$OUT/kylocalserve.inclusive.txt" | grep -E '^ *[0-9]' |
    grep -vE 'QEventLoop|QCoreApplication::exec|main \[|libc-start|below main|ld-linux|g_main_context|\?\?\?:0x|QEventDispatcher|notify|sendEvent|QMetaObject::activate' |
    sed -E 's/^ *([0-9,]+) +\( *[0-9.]+%\) +/\1 /; s/\(int, QtPrivate::QSlotObjectBase.*//; s/ \[\/.*$//; s/\?\?\?://' |
    awk -v n="$N" -v top="$TOP" 'NR <= top {ir = $1; gsub(",", "", ir); $1 = ""; printf "%8d %s\n", ir / n, substr($0, 1, 110)}'
echo
echo "== system calls of one request (full traces in $OUT/*.strace.txt)"
strace_one kylocalserve "$HOST_BIN"
strace_one qtcp "$TOOLS/qtcp_peer" 18398
for name in kylocalserve qtcp; do
    # From the second accept4 that took a connection to the next one: one whole request.
    echo "-- $name"
    awk '/accept4\(.*= [0-9]+$/ {n++} n == 2 {sub(/^[0-9]+ +/, ""); print substr($0, 1, 120)}' "$OUT/$name.strace.txt"
done

# Kernel time per request by system call, from cpu-clock samples (hardware
# counters are often missing in VMs; the software clock works there too).
perf_one() { # name command...
    local name=$1; shift
    taskset -c 0 "$@" >"$OUT/$name.stdout" 2>/dev/null &
    PID=$!
    local port
    port=$(wait_port "$OUT/$name.stdout")
    "$TOOLS/loadgen" --port "$port" -c 16 -n 5000 -d 60 --warmup 0 >/dev/null
    local t0 t1 res
    t0=$(awk '{print $14 + $15}' "/proc/$PID/stat")
    perf record -q -e cpu-clock -F 4999 -g -p "$PID" -o "$OUT/perf.$name.data" -- sleep 4 >/dev/null 2>&1 &
    local rec=$!
    res=$(taskset -c 1-3 "$TOOLS/loadgen" --port "$port" -c 16 -d 4 --warmup 0 | sed -n 's/^RESULT //p')
    wait "$rec" || true
    t1=$(awk '{print $14 + $15}' "/proc/$PID/stat")
    kill "$PID"; wait "$PID" 2>/dev/null || true; PID=
    local ok us
    ok=$(sed -n 's/.*ok_all=\([0-9]*\).*/\1/p' <<<"$res")
    us=$(awk -v t="$((t1 - t0))" -v hz="$(getconf CLK_TCK)" -v n="$ok" 'BEGIN {printf "%.1f", t * 1e6 / hz / n}')
    echo "-- $name: $us µs CPU per request at 16 clients; by system call (inclusive µs per request):"
    perf report -i "$OUT/perf.$name.data" --children --sort sym -g none --stdio 2>/dev/null |
        awk -v us="$us" '$3 == "[k]" && $4 ~ /^(__x64_sys_|ksys_|do_sys_poll$|__sys_|do_syscall_64$|sock_write_iter$|eventfd_write$|ext4_file_write_iter$|shmem_file_write_iter$|pipe_write$|tty_write$|__fput$|tcp_v4_rcv$|net_rx_action$)/ {
            pct = $1; sub("%", "", pct); if (pct + 0 >= 0.5) printf "%8.1f  %s\n", pct * us / 100, $4 }' |
        sort -rn | head -n 25
}

if perf record -q -e cpu-clock -o /dev/null -- true >/dev/null 2>&1; then
    echo
    echo "== kernel time by system call (perf, cpu-clock)"
    perf_one kylocalserve "$HOST_BIN"
    perf_one qtcp "$TOOLS/qtcp_peer" 18397
fi
