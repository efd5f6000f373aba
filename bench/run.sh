#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One command for the whole benchmark: installs what is missing, builds the peers, the load generator
# and kylocalserve-host, then hands over to scripts/bench.py, which measures them one after the other on
# the same pinned CPU and writes bench/results/latest.md. Knobs (environment): see bench/README.md.
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(dirname "$BENCH_DIR")
RAW=$BENCH_DIR/results/raw
TOOLS_BUILD=${BENCH_BUILD_DIR:-$ROOT/build/bench-tools}
HOST_BUILD=$ROOT/build/bench-qt6

log() { printf '[bench] %s\n' "$*" >&2; }

if [ "${SKIP_INSTALL:-0}" != 1 ]; then
    # Through the project's one helper: without recommends, through sudo when not root. Debian's nginx
    # package starts a system service where it can; ours runs on its own prefix.
    # shellcheck source=scripts/packages.sh
    . "$ROOT/scripts/packages.sh"
    ky_need cmake ninja-build g++ pkg-config qt6-base-dev qt6-httpserver-dev qt6-websockets-dev \
        libcpp-httplib-dev nginx util-linux strace python3 gnuplot-nox
fi

mkdir -p "$RAW"
# shellcheck source=scripts/packages.sh
. "$ROOT/scripts/packages.sh"
# shellcheck source=scripts/build.sh
. "$ROOT/scripts/build.sh"
log "building peers and load generator in $TOOLS_BUILD"
KY_SOURCE=$BENCH_DIR ky_build "$TOOLS_BUILD" -- -DCMAKE_BUILD_TYPE=Release

# Without a host the peers are still measured.
HOST_BIN=${KYLOCALSERVE_HOST:-}
if [ -n "$HOST_BIN" ]; then
    [ -x "$HOST_BIN" ] || { log "KYLOCALSERVE_HOST=$HOST_BIN is not executable"; HOST_BIN=; }
else
    log "building kylocalserve-host in $HOST_BUILD"
    if KY_SOURCE=$ROOT ky_build "$HOST_BUILD" --target kylocalserve-host -- -DCMAKE_BUILD_TYPE=Release \
            -DKYLOCALSERVE_BUILD_TESTS=OFF 2>"$RAW/host-build.log"; then
        HOST_BIN=$(find "$HOST_BUILD" -name kylocalserve-host -type f -perm -u+x | head -n1)
    fi
    [ -n "$HOST_BIN" ] || log "kylocalserve-host did not build (see $RAW/host-build.log and $HOST_BUILD.build.log); measuring the peers only"
fi

# The host is built from the work tree, which others may be changing: the summary says so.
host_commit=unknown
if head=$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null); then
    dirty=$(git -C "$ROOT" status --porcelain -- library server http host examples monitor cmake CMakeLists.txt |
        awk '{print $2}' | tr '\n' ' ')
    host_commit="$head${dirty:+ plus uncommitted changes to ${dirty% }}"
fi

BENCH_TOOLS=$TOOLS_BUILD BENCH_PEERS=$BENCH_DIR/peers BENCH_HOST=$HOST_BIN BENCH_HOST_COMMIT=$host_commit \
    BENCH_RESULTS=$BENCH_DIR/results exec python3 "$BENCH_DIR/scripts/bench.py" measure
