#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and tests everything this release can run, each part by CTest in a build folder of its own.
# Installs what is missing, names once each part the release cannot run, and ends with
# "total: N passed, M failed". Each part is a CTest script, tests/part.cmake: configure, build, test,
# and the count of CTest's own record (Testing/*/Test.xml); a part that left no record, or one of no
# test, has failed.
#
#   bash scripts/test.sh               every part below that this release can run
#   bash scripts/test.sh --quick       Qt 6 (the release's first Qt) with the page client's browser tests
#   bash scripts/test.sh PART...       those parts alone, e.g. `bash scripts/test.sh qt5 tsan`
#
# KY_JOBS=N shares the machine (default: scripts/packages.sh's ky_jobs); KY_TIME_LIMIT=S bounds the run
# (4800 s: the Windows parts are stopped there and said so); KY_TSAN_ROUNDS=N repeats the
# ThreadSanitizer tests N times (`ctest --repeat until-fail:N`); KY_FUZZ_SECONDS=S per fuzzer (60).
set -uo pipefail
# All of it in one block, which bash reads whole before it runs: an edit of this file during a run
# cannot change what the running script does.
{
cd "$(dirname "$0")/.." || exit 1
. scripts/packages.sh
ky_for_release
jobs=$(ky_jobs)
export KY_JOBS=$jobs
limit=${KY_TIME_LIMIT:-4800}
q1=$KY_QT_PRIMARY
clang=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKYLOCALSERVE_BUILD_EXAMPLES=OFF)

# The parts: name | build folder | configure arguments (a ',' within one is CMake's ';') | how to run.
#   ctest [KEY=VALUE...]  configured, built and tested by tests/part.cmake (SOURCE=DIR, REPEAT=until-fail:N,
#                         TEST_JOBS=N: its options KY_SOURCE, KY_REPEAT, KY_TEST_JOBS); the packages'
#                         project (tests/package/debian) builds them with scripts/package.sh, then checks them
#   windows Q             scripts/windows.sh Q: cross-built, then CTest under Wine, in the folder
parts_table() {
    cat <<TABLE
qt$q1    | build/qt$q1 | -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKYLOCALSERVE_QT_MAJOR=$q1 -DKYLOCALSERVE_BROWSER_TESTS=$browser_tests | ctest
qt5      | build/qt5   | -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKYLOCALSERVE_QT_MAJOR=5 -DKYLOCALSERVE_HABIT_CHECKS=OFF | ctest
asan     | build/asan  | -DCMAKE_BUILD_TYPE=Debug -DKYLOCALSERVE_SANITIZE=address,undefined -DKYLOCALSERVE_QT_MAJOR=$q1 -DKYLOCALSERVE_BUILD_EXAMPLES=ON | ctest
tsan     | build/tsan  | -DCMAKE_BUILD_TYPE=RelWithDebInfo ${clang[*]} -DKYLOCALSERVE_QT_MAJOR=$q1 -DKYLOCALSERVE_SANITIZE=thread -DKYLOCALSERVE_PLANT_RACE=ON -DKYLOCALSERVE_TEST_DIRS=host,monitor,robustness | ctest REPEAT=until-fail:${KY_TSAN_ROUNDS:-1}
fuzz     | build/fuzz  | -DCMAKE_BUILD_TYPE=RelWithDebInfo ${clang[*]} -DKYLOCALSERVE_QT_MAJOR=$q1 -DKYLOCALSERVE_SANITIZE=address,undefined -DKYLOCALSERVE_BUILD_FUZZERS=ON -DKYLOCALSERVE_BUILD_TESTS=OFF -DKYLOCALSERVE_FUZZ_SECONDS=${KY_FUZZ_SECONDS:-60} | ctest TEST_JOBS=3
packages | build/packages/ctest | -DTOP=$PWD -DREV=HEAD -DUPDATE_SYMBOLS=OFF -DFLAVOURS=${KY_QT_MAJORS// /,} | ctest SOURCE=tests/package/debian TEST_JOBS=1
windows-qt6 | build/windows-qt6 | | windows 6
windows-qt5 | build/windows-qt5 | | windows 5
release  | build/release/ctest | -DSCRIPT=$PWD/tests/release/check.sh -DFLAVOURS=${KY_QT_MAJORS// /,} | ctest SOURCE=tests/release/check TEST_JOBS=2
TABLE
}

wanted=("$@")
browser_tests=OFF
if [ "${1:-}" = --quick ]; then
    wanted=("qt$q1")
    browser_tests=ON
fi
wants() { [ ${#wanted[@]} = 0 ] || printf '%s\n' "${wanted[@]}" | grep -qx "$1"; }
known=$(browser_tests=OFF parts_table | cut -d'|' -f1 | tr -d ' ')
for part in "${wanted[@]}"; do
    echo "$known" | grep -qx "$part" || { echo "unknown part '$part'; the parts: $(echo $known)" >&2; exit 2; }
done

passed=0 failed=0 skipped=0
broken=() not_here=() part_times=()
mark=$SECONDS
took() { part_times+=("$1 $((SECONDS - mark)) s"); mark=$SECONDS; }
windows_name() { if [ "$1" = 5 ]; then echo "Windows Qt 5.15"; else echo "Windows Qt $1"; fi; }
# cannot_run NAME WHY: a part this release cannot run, said at the start and in the summary.
cannot_run() { not_here+=("$1 ($2)"); echo "note: $1 cannot run here: $2"; }
broke() { broken+=("$1"); failed=$((failed + 1)); }

# part NAME FOLDER [-DKY_...]: tests/part.cmake for one part (its line shown as it comes), then adds its
# result (FOLDER.result) to the totals.
part() {
    local name=$1 dir=$2 kind='' p='' f='' s='' failures
    shift 2
    rm -f "$dir.result"
    ctest --output-on-failure -V -S tests/part.cmake "-DKY_NAME=$name" "-DKY_BUILD=$dir" \
        "-DKY_RESULT=$dir.result" "-DKY_JOBS=$jobs" "$@" 2>&1 | ky_ctest_lines
    # A driver that was ended, or crashed, leaves no result: the part failed, and the run goes on.
    if [ ! -e "$dir.result" ] || ! read -r kind p f s <"$dir.result" || [ "$kind" != counted ]; then
        case $p in
        build) broke "$name (build)" ;;
        *) broke "$name (no tests ran)" ;;
        esac
        return
    fi
    passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
    failures=$(tail -n +2 "$dir.result" | tr '\n' ' ' | sed 's/ $//')
    [ "$f" = 0 ] || broken+=("$name: $failures")
}

# run_part NAME FOLDER ARGS HOW: one row of the table.
run_part() {
    local name=$1 dir=$2 args=$3 how=$4 rc=0 before=$failed opt options=()
    echo "=== $name"
    case $how in
    ctest*)
        for opt in ${how#ctest}; do options+=("-DKY_$opt"); done
        part "$name" "$dir" "-DKY_CONFIGURE=-DKYLOCALSERVE_DEVELOPER_MODE=ON $args" "${options[@]}"
        return ;;
    windows*)
        rm -rf "$dir/Testing"
        # In the foreground, so that Ctrl-C reaches it; at the limit the tests under Wine end with
        # windows.sh, their namespace with them.
        timeout --foreground -k 30 $((limit - SECONDS)) bash scripts/windows.sh "${how#windows }" 2>&1
        rc=$?
        if [ $rc = 124 ]; then
            echo "$name: stopped at the test command's time limit of $limit s"
            broke "$name (stopped at the time limit of $limit s)"
            return
        fi ;;
    esac
    # Counted from the record the part's own CTest run left.
    part "$name" "$dir" -DKY_COUNT_ONLY=ON
    if [ "$rc" != 0 ] && [ "$failed" = "$before" ]; then broke "$name (exit $rc)"; fi
}

# Everything is installed before the first test starts, so that no test waits on apt or npm and a
# failed install is told here, once, with its own error.
echo "=== installing what is missing"
# shellcheck disable=SC2086
if ! ky_need $KY_BUILD_PACKAGES $KY_SANITIZER_PACKAGES $KY_PACKAGING_PACKAGES $KY_RELEASE_PACKAGES $KY_CHECK_PACKAGES; then
    echo "total: 0 passed, 1 failed (the packages above could not be installed)"
    exit 1
fi
[ "$q1" = 6 ] || cannot_run "Qt 6" "this release has no Qt 6 packages"
if [ ${#wanted[@]} = 0 ] || [ "${1:-}" = --quick ]; then
    node_major=$(ky_version_major nodejs)
    if [ "${node_major:-0}" -lt "$KY_NODE_MIN" ]; then
        cannot_run "the page client's tests" "this release's Node is ${node_major:-missing}; they need Node $KY_NODE_MIN"
    elif ! bash web/run-tests.sh setup; then
        echo "total: 0 passed, 1 failed (the page tests' set-up failed: see above)"
        exit 1
    else
        browser_tests=ON
    fi
fi
tsan_why_not=$(ky_tsan_why_not)
[ -z "$tsan_why_not" ] || ! wants tsan || cannot_run ThreadSanitizer "$tsan_why_not"
# Said once here rather than hidden in each skipped test's output.
loopback=1
if ! why=$(sh tests/support/private-loopback.sh true 2>&1); then
    loopback=0
    echo "note: the tests that need the port range will be skipped:"
    echo "$why" | sed 's/^SKIPPED: /  /'
fi
# The Windows parts run under Wine in a loopback of their own, and have been tried on the releases with
# Qt 6 (Debian 12 and 13) only. Each is built from Debian's sources of this release's Qt and
# http-parser: where the mirror has none, that part cannot run here.
windows_majors=()
if wants windows-qt6 || wants windows-qt5; then
    if [ "$q1" != 6 ]; then
        cannot_run Windows "it is tried on the releases with Qt 6 only; this release's MinGW-w64 and Wine were not"
    elif [ $loopback = 0 ]; then
        cannot_run Windows "no private network namespace here (above)"
    elif ! ky_need $KY_WINDOWS_PACKAGES; then
        echo "total: 0 passed, 1 failed (the Windows part's packages could not be installed)"
        exit 1
    else
        for q in $KY_QT_MAJORS; do
            wants "windows-qt$q" || continue
            if why=$(bash scripts/windows.sh "$q" sources); [ $? = 77 ]; then
                cannot_run "$(windows_name "$q")" "$why"
            else
                windows_majors+=("$q")
            fi
        done
    fi
fi
took install

mkdir -p build
# Cross-building Qt for the Windows parts is the longest work of the whole run, while much of the rest
# waits on sockets and timers. So it starts now, at the lowest priority, and takes only what the other
# parts leave idle; each Windows part waits for its Qt. It ends with this script, whichever way.
qt_builds=
if [ ${#windows_majors[@]} -gt 0 ]; then
    for q in "${windows_majors[@]}"; do rm -f "build/windows-qt$q.qt.rc"; done
    # In this session: where the kernel groups the scheduling by session, a session of its own would get
    # as much of the processors as all the tests together, whatever its priority.
    low="nice -n 19"
    ! chrt -i 0 true 2>/dev/null || low="$low chrt -i 0"
    ! ionice -c 3 true 2>/dev/null || low="$low ionice -c 3"
    # A process group of its own, to be ended as one.
    set -m
    bash -c 'for q in "$@"; do
            KY_JOBS='"$jobs $low"' bash scripts/windows.sh "$q" qt >"build/windows-qt$q.qt.log" 2>&1
            echo $? >"build/windows-qt$q.qt.rc"
        done' qt-builds "${windows_majors[@]}" </dev/null &
    qt_builds=$!
    set +m
    trap '[ -z "$qt_builds" ] || kill -- -"$qt_builds" 2>/dev/null' EXIT
fi

# wait_for_qt Q SECONDS: waits up to SECONDS for the Windows Qt Q's cross build. Fails when it failed
# (its log's end shown), and returns 2 when it was still going.
wait_for_qt() {
    local rc=build/windows-qt$1.qt.rc until=$((SECONDS + $2))
    while [ ! -e "$rc" ] && kill -0 "$qt_builds" 2>/dev/null; do
        [ $SECONDS -lt $until ] || return 2
        sleep 5
    done
    [ -e "$rc" ] && [ "$(cat "$rc")" = 0 ] && return
    tail -n 40 "build/windows-qt$1.qt.log"
    return 1
}

# The table's rows in order; where Qt 5 is the first Qt (Debian 11) its row comes once.
done_parts=" "
while IFS='|' read -r part dir args how <&3; do
    part=${part// /} dir=${dir// /} how=$(echo "$how" | sed 's/^ *//; s/ *$//')
    wants "$part" || continue
    case $done_parts in *" $part "*) continue ;; esac
    done_parts="$done_parts$part "
    case $part in
    qt5) name="Qt 5.15" ;;
    qt*) name="Qt ${part#qt}" ;;
    asan) name="Qt $q1 ASan+UBSan" ;;
    tsan) name="Qt $q1 ThreadSanitizer"; [ -z "$tsan_why_not" ] || continue ;;
    fuzz) name="fuzzers" ;;
    packages) name="Debian packages" ;;
    release) name="release" ;;
    windows-qt*)
        q=${part#windows-qt}
        name="$(windows_name "$q") (Wine)"
        printf ' %s ' "${windows_majors[@]}" | grep -q " $q " || continue
        # Once its Qt is there, a Windows part takes about 5 minutes on 2 processors.
        wait_for_qt "$q" $((limit - SECONDS - 600))
        qt=$?
        [ $qt = 0 ] && [ $((limit - SECONDS)) -lt 300 ] && qt=2
        if [ $qt = 2 ]; then
            # Not a fault of the part: this machine cannot cross-build Qt within the time the run has.
            cannot_run "$name" "its Qt cross build, run beside the other parts, was not done $SECONDS s into the run: too late for the rest of the part within the test command's $limit s (KY_TIME_LIMIT); bash scripts/windows.sh $q runs it alone"
            took "$name"; continue
        elif [ $qt != 0 ]; then
            echo "=== $name"; broke "$name (Qt's cross build: build/windows-qt$q.qt.log)"; took "$name"; continue
        fi
        sed -n 's/^windows: Qt built/windows: its Qt was built beside the other parts/p' "build/windows-qt$q.qt.log" ;;
    esac
    run_part "$name" "$dir" "$args" "$how"
    took "$name"
done 3< <(parts_table)

echo
echo "times: $(IFS=,; echo "${part_times[*]}" | sed 's/,/, /g'), all $SECONDS s"
if [ ${#not_here[@]} -gt 0 ]; then
    echo "not run here:"
    printf '  %s\n' "${not_here[@]}"
fi
if [ ${#broken[@]} -gt 0 ]; then
    echo "failed:"
    printf '  %s\n' "${broken[@]}"
fi
if [ $skipped -gt 0 ]; then
    echo "total: $passed passed, $failed failed, $skipped skipped"
else
    echo "total: $passed passed, $failed failed"
fi
[ $failed = 0 ]
exit
}
