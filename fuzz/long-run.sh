#!/bin/bash
# SPDX-License-Identifier: MIT
# The long fuzz run: every target for a fixed number of inputs (10 million each by default), under
# AddressSanitizer + UndefinedBehaviorSanitizer, in a private network namespace when one can be had.
#
#   fuzz/long-run.sh                     10,000,000 inputs per target, 6 processes at a time
#   fuzz/long-run.sh --runs N            N inputs per target
#   fuzz/long-run.sh --workers W         W fuzzer processes at a time (default 6)
#   fuzz/long-run.sh --chunk N           inputs per process (default 500,000)
#
# Each target's inputs are cut into chunks; a pool of W processes works through all chunks of all
# targets, so a fast target does not leave cores idle while a slow one finishes. The chunks of one
# target share one corpus folder, so each starts from what the earlier ones found. At the end every
# target's whole corpus is replayed once (-runs=0) for the coverage it reaches. Exits non-zero when a
# chunk fails; its reproducer is named in the summary.
#
# Output: build/fuzz/long/<target>/{corpus,chunk-*.log,crash-*,...} and build/fuzz/long/summary.txt.
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
runs=10000000
workers=6
chunk=500000
while [ $# -gt 0 ]; do
    case $1 in
    --runs) runs=$2; shift ;;
    --workers) workers=$2; shift ;;
    --chunk) chunk=$2; shift ;;
    *) echo "usage: $0 [--runs N] [--workers W] [--chunk N]" >&2; exit 2 ;;
    esac
    shift
done

# The command targets listen on loopback; a namespace of our own keeps them off the shared ports.
if [ "${KY_FUZZ_NETNS:-0}" != 1 ]; then
    if sh "$root/tests/support/private-loopback.sh" true 2>/dev/null; then
        export KY_FUZZ_NETNS=1
        exec sh "$root/tests/support/private-loopback.sh" bash "$0" --runs "$runs" --workers "$workers" --chunk "$chunk"
    fi
    echo "long-run: no private network namespace; the listeners take system-chosen loopback ports" >&2
fi

build=$root/build/fuzz
out=$build/long
cd "$root" || exit 1
. scripts/packages.sh
. scripts/build.sh
# The same folder and arguments as the test command's fuzz part.
ky_build "$build" --target ky_fuzzers -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DKYLOCALSERVE_BUILD_FUZZERS=ON -DKYLOCALSERVE_BUILD_TESTS=OFF \
    -DKYLOCALSERVE_BUILD_EXAMPLES=OFF "-DKYLOCALSERVE_SANITIZE=address;undefined" || exit 1
# The targets as fuzz/CMakeLists.txt names them: one CTest test each.
targets=$(cd "$build" && ctest -N -L fuzz | sed -n 's/^ *Test *#[0-9]*: *//p')
[ -n "$targets" ] || { echo "long-run: no fuzz target in $build" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export QT_QPA_PLATFORM=offscreen

# One line per chunk: target, index, inputs.
plan=$out/plan
: >"$plan"
for t in $targets; do
    mkdir -p "$out/$t/corpus"
    left=$runs
    i=0
    while [ "$left" -gt 0 ]; do
        n=$((left < chunk ? left : chunk))
        echo "$t $i $n" >>"$plan"
        left=$((left - n))
        i=$((i + 1))
    done
done

run_chunk() { # target index inputs
    local t=$1 i=$2 n=$3 dir=$out/$1
    # The timeout only ends a process that hangs past any plausible speed, so the pool never stalls.
    (cd "$dir" && timeout 7200 "$build/fuzz/$t" -runs="$n" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
        -dict="$root/fuzz/http.dict" -artifact_prefix="$dir/" "$dir/corpus" "$root/fuzz/corpus/$t" \
        >"$dir/chunk-$i.log" 2>&1)
    echo $? >"$dir/chunk-$i.rc"
}
export -f run_chunk
export out build root

# Interleaved, so that the pool starts on every target at once.
sort -k2,2n -k1,1 "$plan" | xargs -P "$workers" -L 1 bash -c 'run_chunk "$0" "$1" "$2"'

failed=0
summary=$out/summary.txt
: >"$summary"
for t in $targets; do
    dir=$out/$t
    execs=0
    bad=
    for rc in "$dir"/chunk-*.rc; do
        i=${rc##*/chunk-}
        i=${i%.rc}
        n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/chunk-$i.log")
        execs=$((execs + ${n:-0}))
        [ "$(cat "$rc")" -eq 0 ] || bad="$bad chunk-$i"
    done
    # Coverage of everything the run kept, replayed once.
    (cd "$dir" && "$build/fuzz/$t" -runs=0 "$dir/corpus" "$root/fuzz/corpus/$t" >"$dir/replay.log" 2>&1)
    cov=$(grep -a -o 'INITED cov: [0-9]* ft: [0-9]*' "$dir/replay.log" | tail -1 | sed 's/INITED //')
    units=$(find "$dir/corpus" -type f | wc -l)
    if [ -z "$bad" ]; then
        echo "$t: $execs inputs, $cov, $units corpus inputs" | tee -a "$summary"
    else
        failed=1
        echo "$t: $execs inputs, FAILED in$bad; reproducers: $(ls "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-* 2>/dev/null | tr '\n' ' ')" \
            | tee -a "$summary"
    fi
done
exit $failed
