#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One command for the whole benchmark: installs what is missing, builds the
# peers, the load generator and kylocalserve-host, measures them one after
# the other on the same pinned CPU, and writes bench/results/latest.md.
# Knobs (environment): see bench/README.md.
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(dirname "$BENCH_DIR")
RESULTS=$BENCH_DIR/results
RAW=$RESULTS/raw
TOOLS_BUILD=${BENCH_BUILD_DIR:-$ROOT/build/bench-tools}
HOST_BUILD=$ROOT/build/bench-qt6

DURATION=${DURATION:-5}
WARMUP=${WARMUP:-1}
CONCURRENCY=${CONCURRENCY:-"1 16 64"}
ROUNDS=${ROUNDS:-3}
SERVERS=${SERVERS:-"kylocalserve qthttpserver httplib nginx qtcp epoll_floor"}
RSS_REQUESTS=${RSS_REQUESTS:-1000000}
STRACE_REQUESTS=${STRACE_REQUESTS:-5000}
PEER_PORT_BASE=${PEER_PORT_BASE:-18301}
SKIP_INSTALL=${SKIP_INSTALL:-0}
INTERLEAVED_ROUNDS=${INTERLEAVED_ROUNDS:-9}
INTERLEAVED_SECONDS=${INTERLEAVED_SECONDS:-3}
INTERLEAVED_SERVERS=${INTERLEAVED_SERVERS:-"kylocalserve qthttpserver qtcp"}

IS_INSTALLED_TARGET='/?params=eyJmdW5jdGlvbiI6ImlzX2luc3RhbGxlZCIsInRhc2tfaWQiOjF9&callback=cb'
IS_INSTALLED_BODY="cb('eyJjbGllbnRfdmVyc2lvbiI6IjAuOS44IiwiY29kZSI6MCwiZXJyb3IiOiJjb25uZWN0IGlzIG9rLiIsInRhc2tfaWQiOjF9')"
# get_cur_user with nobody signed in: {"account_name":"","code":0,"error":"ok","task_id":1}
CUR_USER_TARGET='/?params=eyJmdW5jdGlvbiI6ImdldF9jdXJfdXNlciIsInRhc2tfaWQiOjF9&callback=cb'
CUR_USER_BODY="cb('eyJhY2NvdW50X25hbWUiOiIiLCJjb2RlIjowLCJlcnJvciI6Im9rIiwidGFza19pZCI6MX0=')"

log() { printf '[bench] %s\n' "$*" >&2; }

install_missing() {
    [ "$SKIP_INSTALL" = 1 ] && return
    # Through the project's one helper: without recommends, through sudo when not root. Debian's nginx
    # package starts a system service where it can; ours runs on its own prefix.
    . "$ROOT/scripts/packages.sh"
    ky_need cmake ninja-build g++ pkg-config qt6-base-dev qt6-httpserver-dev qt6-websockets-dev \
        libcpp-httplib-dev nginx util-linux strace python3 gnuplot-nox
}

build_tools() {
    log "building peers and load generator in $TOOLS_BUILD"
    cmake -S "$BENCH_DIR" -B "$TOOLS_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$TOOLS_BUILD" >/dev/null
}

# Leaves HOST_BIN empty when the host cannot be had; the peers still run.
build_host() {
    HOST_BIN=${KYLOCALSERVE_HOST:-}
    if [ -n "$HOST_BIN" ]; then
        [ -x "$HOST_BIN" ] || { log "KYLOCALSERVE_HOST=$HOST_BIN is not executable"; HOST_BIN=; }
        return
    fi
    log "building kylocalserve-host in $HOST_BUILD"
    if cmake -S "$ROOT" -B "$HOST_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKYLOCALSERVE_BUILD_TESTS=OFF \
            >"$RAW/host-build.log" 2>&1 &&
       cmake --build "$HOST_BUILD" --target kylocalserve-host >>"$RAW/host-build.log" 2>&1; then
        HOST_BIN=$(find "$HOST_BUILD" -name kylocalserve-host -type f -perm -u+x | head -n1)
    fi
    [ -n "$HOST_BIN" ] || log "kylocalserve-host did not build (see $RAW/host-build.log); measuring the peers only"
}

# The host is built from the work tree, which others may be changing: say so.
host_tree() {
    local head dirty
    head=$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null) || { echo unknown; return; }
    dirty=$(git -C "$ROOT" status --porcelain -- library server http host examples monitor cmake CMakeLists.txt |
        awk '{print $2}' | tr '\n' ' ')
    echo "$head${dirty:+ plus uncommitted changes to ${dirty% }}"
}

pick_cpus() {
    local n
    n=$(nproc)
    SERVER_CPU=${SERVER_CPU:-0}
    if [ -z "${LOAD_CPUS:-}" ]; then
        if [ "$n" -ge 4 ]; then LOAD_CPUS=1-3; elif [ "$n" -ge 2 ]; then LOAD_CPUS=1-$((n - 1)); else LOAD_CPUS=0; fi
    fi
}

cpu_fields() { # "user sys busy,idle" before, after
    local b a
    read -ra b <<<"$1"
    read -ra a <<<"$2"
    echo "cpu_before=${b[0]},${b[1]} cpu_after=${a[0]},${a[1]} cpu0_before=${b[2]} cpu0_after=${a[2]}"
}

SERVER_PID=
SERVER_PORT=
SERVER_DIR=

stop_server() {
    if [ -n "$SERVER_PID" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
        kill -TERM "$SERVER_PID" 2>/dev/null || true
        for _ in $(seq 50); do kill -0 "$SERVER_PID" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$SERVER_PID" 2>/dev/null || true
        wait "$SERVER_PID" 2>/dev/null || true
    fi
    SERVER_PID=
    [ -n "$SERVER_DIR" ] && rm -rf "$SERVER_DIR"
    SERVER_DIR=
}
# The interleaved rounds keep several servers running at once.
INTERLEAVED_PIDS=()
stop_all() {
    stop_server
    local p
    for p in "${INTERLEAVED_PIDS[@]}"; do
        kill -TERM "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
}
trap stop_all EXIT

wait_listening() { # stdout-file
    for _ in $(seq 100); do
        # The whole line, newline included: a read can catch a server halfway through writing it.
        if grep -q '^listening on 127.0.0.1:[0-9]' "$1" 2>/dev/null && [ -z "$(tail -c1 "$1")" ]; then
            SERVER_PORT=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$1" | head -n1)
            return 0
        fi
        kill -0 "$SERVER_PID" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

wait_answering() { # port
    for _ in $(seq 100); do
        "$TOOLS_BUILD/loadgen" --port "$1" --show --timeout-ms 500 >/dev/null 2>&1 && return 0
        kill -0 "$SERVER_PID" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

start_server() { # name
    local name=$1 out=$RAW/$1.stdout port
    port=$((PEER_PORT_BASE + $(index_of "$name")))
    SERVER_PORT=
    case $name in
    kylocalserve)
        taskset -c "$SERVER_CPU" "$HOST_BIN" >"$out" 2>"$RAW/$name.stderr" &
        SERVER_PID=$!
        wait_listening "$out" || return 1 ;;
    nginx)
        SERVER_DIR=$(mktemp -d /tmp/kybench-nginx.XXXXXX)
        mkdir -p "$SERVER_DIR/tmp"
        sed "s/@PORT@/$port/" "$BENCH_DIR/peers/nginx.conf" >"$SERVER_DIR/nginx.conf"
        taskset -c "$SERVER_CPU" nginx -p "$SERVER_DIR" -c "$SERVER_DIR/nginx.conf" -e stderr \
            >"$out" 2>"$RAW/$name.stderr" &
        SERVER_PID=$!
        SERVER_PORT=$port
        wait_answering "$port" || return 1 ;;
    *)
        taskset -c "$SERVER_CPU" "$TOOLS_BUILD/$(binary_of "$name")" "$port" >"$out" 2>"$RAW/$name.stderr" &
        SERVER_PID=$!
        wait_listening "$out" || return 1 ;;
    esac
}

binary_of() {
    case $1 in
    qthttpserver) echo qthttpserver_peer ;; httplib) echo httplib_peer ;; qtcp) echo qtcp_peer ;; *) echo "$1" ;;
    esac
}

index_of() {
    local i=0
    for s in kylocalserve qthttpserver httplib nginx qtcp epoll_floor; do
        [ "$s" = "$1" ] && { echo $i; return; }
        i=$((i + 1))
    done
    echo 9
}

loadgen() { # loadgen args... ; prints the RESULT fields
    taskset -c "$LOAD_CPUS" "$TOOLS_BUILD/loadgen" "$@" | sed -n 's/^RESULT //p'
}

vmrss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

# busy,idle ticks of the server's CPU as a whole: what the server did not use
# of it went to other work on the machine, or to the hypervisor (steal).
cpu_load() { awk -v cpu="cpu$SERVER_CPU" '$1 == cpu {print $2 + $3 + $4 + $7 + $8 + $9 "," $5 + $6}' /proc/stat; }

# user and system clock ticks of a server and its direct children (nginx's worker).
cpu_ticks() { # pid
    local u=0 s=0 p f
    for p in "$1" $(cat "/proc/$1/task/"*/children 2>/dev/null); do
        f=$(sed 's/^.*) //' "/proc/$p/stat" 2>/dev/null) || continue
        set -- $f
        u=$((u + ${12})) s=$((s + ${13}))
    done
    echo "$u $s"
}

# Saves the raw answer, and refuses a server whose body is not the library's.
check_answer() { # name target body
    if ! "$TOOLS_BUILD/loadgen" --port "$SERVER_PORT" --show --target "$2" --expect "$3" >"$RAW/$1.answer" 2>&1; then
        log "$1 answered something else:"
        cat "$RAW/$1.answer" >&2
        return 1
    fi
}

measure_servers() {
    for round in $(seq "$ROUNDS"); do
        for name in $SERVERS; do
            if [ "$name" = kylocalserve ] && [ -z "$HOST_BIN" ]; then
                continue
            fi
            if ! start_server "$name"; then
                log "$name did not come up"; stop_server; continue
            fi
            if check_answer "$name" "$IS_INSTALLED_TARGET" "$IS_INSTALLED_BODY"; then
                for c in $CONCURRENCY; do
                    log "round $round: $name at c=$c"
                    local before after res
                    before="$(cpu_ticks "$SERVER_PID") $(cpu_load)"
                    res=$(loadgen --port "$SERVER_PORT" -c "$c" -d "$DURATION" --warmup "$WARMUP")
                    after="$(cpu_ticks "$SERVER_PID") $(cpu_load)"
                    # The ticks cover the warm-up too; ok_all counts the answers they paid for.
                    printf 'point server=%s c=%s round=%s %s %s\n' "$name" "$c" "$round" "$res" \
                        "$(cpu_fields "$before" "$after")" >>"$RAW/points.txt"
                done
            fi
            stop_server
        done
    done
}

# Server CPU per answer, the steadier measure on a shared machine: the servers run side by side, idle
# but for the one being loaded, and take turns in short points, the order turning every round, so that
# whatever else the machine does falls on all of them alike.
measure_interleaved() {
    [ "$INTERLEAVED_ROUNDS" -gt 0 ] || return 0
    local -A pid port
    local name started=()
    for name in $INTERLEAVED_SERVERS; do
        if [ "$name" = kylocalserve ] && [ -z "$HOST_BIN" ]; then continue; fi
        if start_server "$name" && check_answer "$name-interleaved" "$IS_INSTALLED_TARGET" "$IS_INSTALLED_BODY"; then
            pid[$name]=$SERVER_PID port[$name]=$SERVER_PORT
            started+=("$name")
            INTERLEAVED_PIDS+=("$SERVER_PID")
        else
            log "$name did not come up for the interleaved rounds"; stop_server
        fi
        SERVER_PID= SERVER_DIR=
    done
    local round c i n before after res order
    for round in $(seq "$INTERLEAVED_ROUNDS"); do
        n=${#started[@]}
        order=()
        for i in $(seq 0 $((n - 1))); do order+=("${started[$(((i + round) % n))]}"); done
        for c in 16 64; do
            for name in "${order[@]}"; do
                log "interleaved round $round: $name at c=$c"
                before="$(cpu_ticks "${pid[$name]}") $(cpu_load)"
                res=$(loadgen --port "${port[$name]}" -c "$c" -d "$INTERLEAVED_SECONDS" --warmup 0)
                after="$(cpu_ticks "${pid[$name]}") $(cpu_load)"
                printf 'interleaved server=%s c=%s round=%s %s %s\n' "$name" "$c" "$round" "$res" \
                    "$(cpu_fields "$before" "$after")" >>"$RAW/points.txt"
            done
        done
    done
    for name in "${started[@]}"; do
        SERVER_PID=${pid[$name]}
        stop_server
    done
    INTERLEAVED_PIDS=()
}

# A host-answered command against a library-answered one, on the same host;
# the order flips every round so that neither always runs on a fresher host.
measure_forwarded() {
    [ -n "$HOST_BIN" ] || return 0
    start_server kylocalserve || { stop_server; return 0; }
    if check_answer kylocalserve-get_cur_user "$CUR_USER_TARGET" "$CUR_USER_BODY"; then
        local round c cmd order target body before after res
        for round in $(seq "$ROUNDS"); do
            order="is_installed get_cur_user"
            [ $((round % 2)) = 0 ] && order="get_cur_user is_installed"
            for c in 1 16; do
                for cmd in $order; do
                    target=$IS_INSTALLED_TARGET body=$IS_INSTALLED_BODY
                    [ "$cmd" = get_cur_user ] && target=$CUR_USER_TARGET body=$CUR_USER_BODY
                    log "round $round: forwarded $cmd at c=$c"
                    before="$(cpu_ticks "$SERVER_PID") $(cpu_load)"
                    res=$(loadgen --port "$SERVER_PORT" -c "$c" -d "$DURATION" --warmup "$WARMUP" \
                        --target "$target" --expect "$body")
                    after="$(cpu_ticks "$SERVER_PID") $(cpu_load)"
                    printf 'forwarded cmd=%s c=%s round=%s %s %s\n' "$cmd" "$c" "$round" "$res" \
                        "$(cpu_fields "$before" "$after")" >>"$RAW/points.txt"
                done
            done
        done
    fi
    stop_server
}

measure_rss() {
    [ -n "$HOST_BIN" ] && [ "$RSS_REQUESTS" -gt 0 ] || return 0
    start_server kylocalserve || { stop_server; return 0; }
    local start warm after
    start=$(vmrss_kib "$SERVER_PID")
    loadgen --port "$SERVER_PORT" -c 16 -n 10000 -d 60 --warmup 0 >/dev/null
    warm=$(vmrss_kib "$SERVER_PID")
    log "rss: $RSS_REQUESTS requests at c=16"
    local res
    res=$(loadgen --port "$SERVER_PORT" -c 16 -n "$RSS_REQUESTS" -d 300 --warmup 0)
    after=$(vmrss_kib "$SERVER_PID")
    printf 'rss start_kib=%s warm_kib=%s after_kib=%s requests=%s %s\n' "$start" "$warm" "$after" "$RSS_REQUESTS" \
        "$res" >>"$RAW/points.txt"
    stop_server
}

# System calls per request, counted by strace over a fixed number of requests.
measure_syscalls() {
    [ "$STRACE_REQUESTS" -gt 0 ] && command -v strace >/dev/null || return 0
    for name in kylocalserve qtcp epoll_floor; do
        if [ "$name" = kylocalserve ] && [ -z "$HOST_BIN" ]; then continue; fi
        start_server "$name" || { stop_server; continue; }
        loadgen --port "$SERVER_PORT" -c 1 -n 200 -d 10 --warmup 0 >/dev/null
        strace -c -f -p "$SERVER_PID" -o "$RAW/strace-$name.txt" 2>/dev/null &
        local tracer=$!
        sleep 1
        log "strace: $name over $STRACE_REQUESTS requests"
        local res
        res=$(loadgen --port "$SERVER_PORT" -c 1 -n "$STRACE_REQUESTS" -d 120 --warmup 0)
        kill -INT "$tracer" 2>/dev/null || true
        wait "$tracer" 2>/dev/null || true
        printf 'strace server=%s requests=%s file=%s %s\n' "$name" "$STRACE_REQUESTS" "strace-$name.txt" "$res" \
            >>"$RAW/points.txt"
        stop_server
    done
}

main() {
    mkdir -p "$RAW"
    rm -f "$RAW"/*.answer "$RAW"/*.stdout "$RAW"/*.stderr "$RAW"/strace-*.txt
    : >"$RAW/points.txt"
    install_missing
    build_tools
    build_host
    pick_cpus
    {
        echo "date=$(date -u '+%Y-%m-%d %H:%M UTC')"
        echo "nproc=$(nproc)"
        echo "cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)"
        echo "kernel=$(uname -r)"
        echo "clk_tck=$(getconf CLK_TCK)"
        echo "server_cpu=$SERVER_CPU"
        echo "load_cpus=$LOAD_CPUS"
        echo "duration=$DURATION"
        echo "warmup=$WARMUP"
        echo "rounds=$ROUNDS"
        echo "interleaved_rounds=$INTERLEAVED_ROUNDS"
        echo "interleaved_seconds=$INTERLEAVED_SECONDS"
        echo "host=${HOST_BIN:-none}"
        echo "host_commit=$(host_tree)"
    } >"$RAW/machine.txt"
    measure_servers
    measure_interleaved
    measure_forwarded
    measure_rss
    measure_syscalls
    python3 "$BENCH_DIR/scripts/summarize.py" "$RAW" >"$RESULTS/latest.md"
    if command -v gnuplot >/dev/null; then
        gnuplot -e "data='$RAW/requests.dat'; out='$RESULTS/requests-per-second.svg'" "$BENCH_DIR/scripts/chart.gp" ||
            log "the chart was not drawn"
    fi
    cat "$RESULTS/latest.md"
    log "written: $RESULTS/latest.md (raw figures in $RAW)"
}

main "$@"
