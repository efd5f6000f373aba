#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sanitizer runs: the threaded tests under ThreadSanitizer (build/tsan) and the libFuzzer targets under
# AddressSanitizer + UndefinedBehaviorSanitizer (build/fuzz). Installs what is missing, exits non-zero
# on any failure, and ends with one line "sanitizers: N passed, M failed".
#
#   scripts/sanitizers.sh                  both parts, each fuzzer for 60 s
#   scripts/sanitizers.sh --tsan           ThreadSanitizer part only
#   scripts/sanitizers.sh --fuzz           fuzzers only
#   scripts/sanitizers.sh --fuzz-time S    seconds per fuzzer (the fuzzers run side by side)
#   scripts/sanitizers.sh --tsan --repeat N   the threaded tests N times over (one result per round)
set -u

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
run_tsan=1
run_fuzz=1
fuzz_time=60
repeat=1
while [ $# -gt 0 ]; do
    case "$1" in
    --tsan) run_fuzz=0 ;;
    --fuzz) run_tsan=0 ;;
    --fuzz-time) fuzz_time=$2; shift ;;
    --repeat) repeat=$2; shift ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
    esac
    shift
done

# Each check is a test case of a JUnit file (KY_JUNIT, default build/sanitizers.junit.xml), which
# scripts/test.sh counts.
. "$root/tests/support/junit.sh"
ky_junit_start "${KY_JUNIT:-$root/build/sanitizers.junit.xml}" sanitizers
pass() { ky_case "$1" pass; echo "sanitizers: PASS $1"; }
fail() { ky_case "$1" fail; echo "sanitizers: FAIL $1"; }
skip() { ky_case "$1" skip "$2"; echo "sanitizers: SKIP $1: $2"; }
finish() {
    ky_junit_end
    local rc=$?
    python3 "$root/tests/support/count-results.py" --line sanitizers "$ky_junit_file"
    exit $rc
}

. "$root/scripts/packages.sh"
jobs=$(ky_jobs)
tsan_dir=$root/build/tsan
fuzz_dir=$root/build/fuzz
supp=$root/tests/tsan.supp
# Test functions that start a child process: Qt starts it with a raw clone(), after which the TSan
# runtime of clang 14 fails its own check in the child ("CHECK failed: tsan_rtl.cpp ... thr->slot").
tsan_skip="tst_shutdown:processExitWithAnswersInFlight"
# Qt's glib event dispatcher runs through a library TSan knows nothing of; Qt's own is plainer to read.
export QT_NO_GLIB=1
export QT_QPA_PLATFORM=offscreen

ensure_tools() {
    ky_for_release
    # shellcheck disable=SC2086
    ky_need $KY_BUILD_PACKAGES $KY_SANITIZER_PACKAGES python3
}

configure() { # dir, extra cmake arguments...
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKYLOCALSERVE_BUILD_EXAMPLES=OFF \
        -DKYLOCALSERVE_QT_MAJOR="$KY_QT_PRIMARY" "$@" \
        >"$dir.configure.log" 2>&1 || { tail -20 "$dir.configure.log"; return 1; }
}

tsan_part() {
    local why
    why=$(ky_tsan_why_not)
    if [ -n "$why" ]; then
        skip "tsan" "$why"
        return
    fi
    mkdir -p "$tsan_dir"
    if ! configure "$tsan_dir" -DKYLOCALSERVE_SANITIZE=thread -DKYLOCALSERVE_PLANT_RACE=ON; then
        fail "tsan: configure"
        return
    fi
    # The threaded tests, whatever their folder, and the robustness tests; only those are built.
    local tests
    tests=$(cd "$tsan_dir" && { ctest -N -L threads; ctest -N -R '^tst_robust'; } \
        | sed -n 's/^ *Test *#[0-9]*: *//p' | sort -u)
    if ! cmake --build "$tsan_dir" -j "$jobs" --target $tests tst_plantedrace >"$tsan_dir/build.log" 2>&1; then
        grep -E "error|FAILED" "$tsan_dir/build.log" | head -20
        fail "tsan: build"
        return
    fi
    pass "tsan: build"

    local base="suppressions=$supp external_symbolizer_path=$(command -v llvm-symbolizer) halt_on_error=0 report_signal_unsafe=0 second_deadlock_stack=1 history_size=4"
    local logs=$tsan_dir/tsan-logs
    rm -rf "$logs"
    mkdir -p "$logs"
    local round clean_rounds=0 all_reports=0
    for round in $(seq 1 "$repeat"); do
        local round_ok=1 t
        for t in $tests; do
            local exe
            exe=$(find "$tsan_dir/tests" -type f -name "$t" -perm -u+x | head -1)
            local functions=()
            if echo " $tsan_skip " | grep -q " $t:"; then
                local f
                for f in $("$exe" -functions 2>/dev/null | sed -n 's/^\([A-Za-z_0-9]*\)()$/\1/p'); do
                    echo " $tsan_skip " | grep -q " $t:$f " || functions+=("$f")
                done
                [ "$round" = 1 ] && echo "sanitizers: $t without the functions TSan cannot follow: $(echo " $tsan_skip " | tr ' ' '\n' | sed -n "s/^$t://p" | tr '\n' ' ')"
            fi
            # As CTest runs it: a test that needs the port range gets a loopback of its own.
            local wrapper=()
            (cd "$tsan_dir" && ctest -N -V -R "^$t\$") | grep -q private-loopback.sh &&
                wrapper=(sh "$root/tests/support/private-loopback.sh")
            local log=$logs/$t.log
            [ "$repeat" -gt 1 ] && log=$logs/$t.round$round.log
            (cd "$(dirname "$exe")" && TSAN_OPTIONS="$base exitcode=66" timeout 900 "${wrapper[@]}" "$exe" "${functions[@]}" >"$log" 2>&1)
            local rc=$?
            local reports
            reports=$(grep -ac 'WARNING: ThreadSanitizer' "$log")
            all_reports=$((all_reports + reports))
            local what="tsan: $t"
            [ "$repeat" -gt 1 ] && what="tsan: $t (round $round)"
            if [ "$rc" -eq 77 ] && [ "${#wrapper[@]}" -gt 0 ]; then
                skip "$what" "$(grep -m1 SKIPPED "$log")"
            elif [ "$rc" -eq 0 ] && [ "$reports" -eq 0 ]; then
                # Over many rounds only the logs of rounds with a report are kept.
                if [ "$repeat" -gt 1 ]; then rm -f "$log"; else pass "$what"; fi
            else
                round_ok=0
                fail "$what (exit $rc, $reports unsuppressed reports; log $log)"
                grep -a -A12 'WARNING: ThreadSanitizer' "$log" | head -40
                grep -a -E '^FAIL!|QFATAL' "$log" | head -10
            fi
        done
        clean_rounds=$((clean_rounds + round_ok))
    done
    if [ "$repeat" -gt 1 ]; then
        echo "sanitizers: $clean_rounds of $repeat rounds of the threaded tests clean (every test passed, no report); $all_reports unsuppressed reports in all"
        [ "$clean_rounds" -eq "$repeat" ] && pass "tsan: $repeat rounds"
    fi

    # The planted race must still be reported through the same suppressions.
    local planted
    planted=$(find "$tsan_dir/tests" -type f -name tst_plantedrace -perm -u+x | head -1)
    TSAN_OPTIONS="$base exitcode=66" timeout 300 "$planted" >"$logs/tst_plantedrace.log" 2>&1
    local rc=$?
    if [ "$rc" -eq 66 ] && grep -aA3 'WARNING: ThreadSanitizer: data race' "$logs/tst_plantedrace.log" | grep -q 'Receiver::countInSlot'; then
        pass "tsan: planted race still reported"
    else
        fail "tsan: planted race not reported (exit $rc): a suppression in tests/tsan.supp is too wide"
    fi
}

fuzz_part() {
    mkdir -p "$fuzz_dir"
    if ! configure "$fuzz_dir" "-DKYLOCALSERVE_SANITIZE=address;undefined" -DKYLOCALSERVE_BUILD_FUZZERS=ON \
        -DKYLOCALSERVE_BUILD_TESTS=OFF; then
        fail "fuzz: configure"
        return
    fi
    local targets="fuzz_connection fuzz_dispatch fuzz_intake"
    if ! cmake --build "$fuzz_dir" -j "$jobs" --target $targets >"$fuzz_dir/build.log" 2>&1; then
        grep -E "error|FAILED" "$fuzz_dir/build.log" | head -20
        fail "fuzz: build"
        return
    fi
    pass "fuzz: build"

    # Side by side: each gets its own time, the part takes the time of one. New inputs go to a scratch
    # folder; the seeds in fuzz/corpus are only read.
    local runs=$fuzz_dir/runs
    rm -rf "$runs"
    local t pids=()
    for t in $targets; do
        mkdir -p "$runs/$t/corpus"
        (cd "$runs/$t" && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
            timeout $((fuzz_time + 120)) "$fuzz_dir/fuzz/$t" -max_total_time="$fuzz_time" -timeout=30 \
            -rss_limit_mb=4096 -print_final_stats=1 -dict="$root/fuzz/http.dict" -artifact_prefix="$runs/$t/" \
            "$runs/$t/corpus" "$root/fuzz/corpus/$t" >"$runs/$t/fuzz.log" 2>&1; echo $? >"$runs/$t/rc") &
        pids+=($!)
    done
    wait "${pids[@]}"
    for t in $targets; do
        local rc execs
        rc=$(cat "$runs/$t/rc")
        execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$runs/$t/fuzz.log")
        if [ "$rc" -eq 0 ]; then
            pass "fuzz: $t (${execs:-?} inputs in ${fuzz_time} s)"
        else
            fail "fuzz: $t (exit $rc; log $runs/$t/fuzz.log; reproducer $(ls "$runs/$t"/crash-* "$runs/$t"/leak-* "$runs/$t"/timeout-* 2>/dev/null | head -1))"
            grep -a -E 'ERROR:|finding|detail|SUMMARY' "$runs/$t/fuzz.log" | head -10
        fi
    done
}

if ! ensure_tools; then
    fail "tools"
    finish
fi
[ "$run_tsan" -eq 1 ] && tsan_part
[ "$run_fuzz" -eq 1 ] && fuzz_part
finish
