#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and tests everything this release can run: Qt 6 (with the page client in real browsers), Qt 5.15,
# the first of them under AddressSanitizer and UndefinedBehaviorSanitizer, ThreadSanitizer and the
# fuzzers, and the Debian packages. Installs what is missing. Names once each part the release cannot
# run, and ends with "total: N passed, M failed".
#
# A part is one line below, counted from its runner's own record (tests/support/count-results.py); a
# part that ran no test has failed:
#   ctest_part NAME BUILD_DIR CMAKE_ARGS...   configures and builds the project, then runs CTest in it
#   ctest_part NAME BUILD_DIR                 runs CTest in a build made beforehand
#   script_part NAME RECORD COMMAND...        a script that leaves RECORD: a JUnit file of its checks
#                                             (tests/support/junit.sh; RECORD is in $KY_JUNIT), or a build
#                                             folder in which it ran `ctest -T Test` itself (under Wine, say)
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
ky_for_release

jobs=$(ky_jobs)
# The whole run fits in a CI job of 90 minutes: the parts that could run long (the Windows ones) are
# stopped at KY_TIME_LIMIT seconds from here, and said so, so that the summary is always printed.
limit=${KY_TIME_LIMIT:-4800}
passed=0
failed=0
skipped=0
broken=()
not_here=()
part_times=()
mark=$SECONDS
took() { part_times+=("$1 $((SECONDS - mark)) s"); mark=$SECONDS; }

# count NAME RECORD: adds a finished part's record to the totals and shows its line.
count() {
    local name=$1 record=$2 numbers
    if ! numbers=$(python3 tests/support/count-results.py "$record"); then
        echo "$name: no test ran (no record in $record)"
        broken+=("$name (no tests ran)"); failed=$((failed + 1)); return
    fi
    local p f s
    read -r p f s <<<"$(echo "$numbers" | head -n 1)"
    passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
    python3 tests/support/count-results.py --line "$name" "$record"
    [ "$f" = 0 ] || broken+=("$name: $(echo "$numbers" | tail -n +2 | tr '\n' ' ' | sed 's/ $//')")
}

ctest_part() {
    local name=$1 dir=$2
    shift 2
    echo "=== $name"
    if [ $# -gt 0 ]; then
        mkdir -p "$dir"
        if ! cmake -S . -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1; then
            cat "$dir.configure.log"; broken+=("$name (configure)"); failed=$((failed + 1)); return
        fi
        if ! cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1; then
            tail -n 60 "$dir.build.log"; broken+=("$name (build)"); failed=$((failed + 1)); return
        fi
        grep -E "warning:" "$dir.build.log" | sort -u | head -n 20
    fi
    # -T Test writes Testing/<tag>/Test.xml, on every CMake we support (--output-junit needs 3.21).
    rm -rf "$dir/Testing"
    (cd "$dir" && ctest -T Test -j "$jobs" --no-tests=error --output-on-failure --timeout 600 2>&1) \
        | ky_ctest_lines
    count "$name" "$dir"
}

script_part() {
    local name=$1 record=$2
    shift 2
    echo "=== $name"
    # No record of an earlier run may count for this one.
    if [ -d "$record" ]; then rm -rf "$record/Testing"; else rm -f "$record"; fi
    # Line by line as it comes, so that a log cut short shows where the part stood.
    KY_JUNIT=$record "$@" 2>&1
    local rc=$? before=$failed
    if [ "$rc" = 124 ]; then
        # timeout(1): stopped at the time limit; what it left is not counted.
        echo "$name: stopped at the test command's time limit of $limit s"
        broken+=("$name (stopped at the time limit of $limit s)"); failed=$((failed + 1)); return
    fi
    count "$name" "$record"
    if [ "$rc" != 0 ] && [ "$failed" = "$before" ]; then
        broken+=("$name (exit $rc)"); failed=$((failed + 1))
    fi
}

windows_name() { if [ "$1" = 5 ]; then echo "Windows Qt 5.15"; else echo "Windows Qt $1"; fi; }

# cannot_run NAME WHY: a part this release cannot run, said at the start and in the summary.
cannot_run() {
    not_here+=("$1 ($2)")
    echo "note: $1 cannot run here: $2"
}

# Everything is installed before the first test starts, so that no test waits on apt or npm and a
# failed install is told here, once, with its own error.
echo "=== installing what is missing"
# shellcheck disable=SC2086
if ! ky_need $KY_BUILD_PACKAGES $KY_SANITIZER_PACKAGES $KY_PACKAGING_PACKAGES python3; then
    echo "total: 0 passed, 1 failed (the packages above could not be installed)"
    exit 1
fi
[ "$KY_QT_PRIMARY" = 6 ] || cannot_run "Qt 6" "this release has no Qt 6 packages"
node_major=$(ky_version_major nodejs)
browser_tests=OFF
if [ "${node_major:-0}" -lt "$KY_NODE_MIN" ]; then
    cannot_run "the page client's tests" "this release's Node is ${node_major:-missing}; they need Node $KY_NODE_MIN"
elif ! bash web/run-tests.sh setup; then
    echo "total: 0 passed, 1 failed (the page tests' set-up failed: see above)"
    exit 1
else
    browser_tests=ON
fi
tsan_why_not=$(ky_tsan_why_not)
[ -z "$tsan_why_not" ] || cannot_run ThreadSanitizer "$tsan_why_not"
# Said once here rather than hidden in each skipped test's output.
loopback=1
if ! why=$(sh tests/support/private-loopback.sh true 2>&1); then
    loopback=0
    echo "note: the tests that need the port range will be skipped:"
    echo "$why" | sed 's/^SKIPPED: /  /'
fi
# The Windows part runs under Wine in a loopback of its own, and has been tried on the releases with
# Qt 6 (Debian 12 and 13) only.
windows_why_not=
if [ "$KY_QT_PRIMARY" != 6 ]; then
    windows_why_not="it is tried on the releases with Qt 6 only; this release's MinGW-w64 and Wine were not"
elif [ $loopback = 0 ]; then
    windows_why_not="no private network namespace here (above)"
elif ! ky_need $KY_WINDOWS_PACKAGES; then
    echo "total: 0 passed, 1 failed (the Windows part's packages could not be installed)"
    exit 1
fi
[ -z "$windows_why_not" ] || cannot_run Windows "$windows_why_not"
# Each Windows part is built from Debian's sources of this release's Qt and http-parser: where the
# mirror has none, that part cannot run here.
windows_majors=()
if [ -z "$windows_why_not" ]; then
    for q in $KY_QT_MAJORS; do
        if why=$(bash scripts/windows.sh "$q" sources); [ $? = 77 ]; then
            cannot_run "$(windows_name "$q")" "$why"
        else
            windows_majors+=("$q")
        fi
    done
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

first=1
for q in $KY_QT_MAJORS; do
    # The page client's tests go with the first flavour: one build is enough to run them in.
    extra=()
    [ $first = 1 ] && extra=("-DKYLOCALSERVE_BROWSER_TESTS=$browser_tests")
    name="Qt $q"
    [ "$q" = 5 ] && name="Qt 5.15"
    ctest_part "$name" "build/qt$q" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKYLOCALSERVE_QT_MAJOR="$q" "${extra[@]}"
    took "$name"
    first=0
done
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest_part "Qt $KY_QT_PRIMARY ASan+UBSan" build/asan -DCMAKE_BUILD_TYPE=Debug \
        -DKYLOCALSERVE_SANITIZE="address;undefined" -DKYLOCALSERVE_QT_MAJOR="$KY_QT_PRIMARY" \
        -DKYLOCALSERVE_BUILD_EXAMPLES=ON
took ASan+UBSan
if [ -z "$tsan_why_not" ]; then
    script_part "ThreadSanitizer and fuzzers" build/sanitizers.junit.xml bash scripts/sanitizers.sh
    took "TSan and fuzzers"
else
    script_part "fuzzers" build/sanitizers.junit.xml bash scripts/sanitizers.sh --fuzz
    took fuzzers
fi
# Debian packages of each flavour the release has, built in a scratch copy of HEAD.
script_part "Debian packages" build/packages.junit.xml env KY_JOBS="$jobs" bash scripts/package.sh
took "Debian packages"

# Windows: the DLL and its tests cross-built with MinGW-w64 against Qt built from Debian's source
# (cached outside the checkout after the first run), run under Wine.
for q in "${windows_majors[@]}"; do
    name=$(windows_name "$q")
    # Once its Qt is there, a Windows part takes about 5 minutes on 2 processors.
    wait_for_qt "$q" $((limit - SECONDS - 600))
    qt=$?
    [ $qt = 0 ] && [ $((limit - SECONDS)) -lt 300 ] && qt=2
    case $qt in
    0)
        sed -n 's/^windows: Qt built/windows: its Qt was built beside the other parts/p' "build/windows-qt$q.qt.log"
        # In the foreground, so that Ctrl-C reaches it; at the limit the tests under Wine end with
        # windows.sh, their namespace with them.
        script_part "$name (Wine)" "build/windows-qt$q" \
            timeout --foreground -k 30 $((limit - SECONDS)) env KY_JOBS="$jobs" bash scripts/windows.sh "$q" ;;
    2)
        # Not a fault of the part: this machine cannot cross-build Qt within the time the run has.
        cannot_run "$name" "its Qt cross build, run beside the other parts, was not done $SECONDS s into the run: too late for the rest of the part within the test command's $limit s (KY_TIME_LIMIT); bash scripts/windows.sh $q runs it alone"
        ;;
    *)
        echo "=== $name (Wine)"
        broken+=("$name (Qt's cross build: build/windows-qt$q.qt.log)"); failed=$((failed + 1)) ;;
    esac
    took "$name"
done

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
