#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and tests everything: Qt 6, Qt 5.15, Qt 6 under AddressSanitizer and UndefinedBehaviorSanitizer,
# the page client in a real browser, ThreadSanitizer and the fuzzers. Installs what is missing.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh

jobs=$(ky_jobs)
# How long each part took, told at the end.
part_times=()
mark=$SECONDS
took() { part_times+=("$1 $((SECONDS - mark)) s"); mark=$SECONDS; }

# Everything is installed before the first test starts, so that no test waits on apt or npm and a
# failed install is told here, once, with its own error.
echo "=== installing what is missing"
# shellcheck disable=SC2086
if ! ky_need $KY_BUILD_PACKAGES $KY_SANITIZER_PACKAGES $KY_PACKAGING_PACKAGES; then
    echo "total: 0 passed, 1 failed (the packages above could not be installed)"
    exit 1
fi
if grep -qw setup web/run-tests.sh 2>/dev/null; then
    web_setup=(bash web/run-tests.sh setup)
else
    # Older web/run-tests.sh without a setup step: the same, done here.
    web_setup=(bash -c '. scripts/packages.sh && ky_need $KY_WEB_PACKAGES && cd web &&
        npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null')
fi
if ! "${web_setup[@]}"; then
    echo "total: 0 passed, 1 failed (the page tests' set-up failed: see above)"
    exit 1
fi

took install

passed=0
failed=0
skipped=0
broken=()

# Said once here rather than hidden in each skipped test's output.
if ! why=$(sh tests/support/private-loopback.sh true 2>&1); then
    echo "note: the tests that need the port range will be skipped:"
    echo "$why" | sed 's/^SKIPPED: /  /'
fi

# ctest_suite NAME BUILD_DIR CMAKE_ARGS...
ctest_suite() {
    local name=$1 dir=$2
    shift 2
    echo "=== $name: configure and build in $dir"
    if ! cmake -S . -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1; then
        cat "$dir.configure.log"; broken+=("$name (configure)"); failed=$((failed + 1)); return
    fi
    if ! cmake --build "$dir" -j "$jobs" >"$dir.build.log" 2>&1; then
        tail -n 60 "$dir.build.log"; broken+=("$name (build)"); failed=$((failed + 1)); return
    fi
    grep -E "warning:" "$dir.build.log" | sort -u | head -n 20
    echo "=== $name: test"
    local out
    out=$(cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 600 2>&1)
    local rc=$?
    echo "$out" | grep -v -E '^\s*(Start|[0-9]+/[0-9]+ Test)' | tail -n 200
    echo "$out" | grep -E '^\s*[0-9]+/[0-9]+ Test' | sed 's/^/  /'
    local line total bad
    line=$(echo "$out" | grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' | tail -n 1)
    total=$(echo "$line" | sed -E 's/.* out of ([0-9]+).*/\1/')
    bad=$(echo "$line" | sed -E 's/.*, ([0-9]+) tests failed.*/\1/')
    if [ -z "$line" ]; then
        broken+=("$name (no tests ran)"); failed=$((failed + 1)); return
    fi
    # CTest counts a skipped test among the passed ones.
    local skip
    skip=$(echo "$out" | grep -c -E '^\s*[0-9]+ - .* \(Skipped\)$')
    passed=$((passed + total - bad - skip))
    failed=$((failed + bad))
    skipped=$((skipped + skip))
    [ $rc = 0 ] || broken+=("$name")
}

mkdir -p build
ctest_suite "Qt 6" build/qt6 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKYLOCALSERVE_BROWSER_TESTS=ON
took "Qt 6"
ctest_suite "Qt 5.15" build/qt5 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKYLOCALSERVE_QT_MAJOR=5
took "Qt 5.15"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest_suite "Qt 6 ASan+UBSan" build/asan -DCMAKE_BUILD_TYPE=Debug -DKYLOCALSERVE_SANITIZE="address;undefined" \
        -DKYLOCALSERVE_BUILD_EXAMPLES=ON
took ASan+UBSan

# script_suite NAME PREFIX COMMAND...: a script of ours that ends with "PREFIX N passed, M failed" (and
# ", K skipped" where it skips); each of its checks counts once.
script_suite() {
    local name=$1 prefix=$2 out rc line
    shift 2
    echo "=== $name"
    out=$("$@" 2>&1)
    rc=$?
    echo "$out" | tail -n 80
    line=$(echo "$out" | grep -E "^${prefix}[0-9]+ passed, [0-9]+ failed" | tail -n 1)
    if [ -n "$line" ]; then
        passed=$((passed + $(echo "$line" | sed -E 's/^[^0-9]*([0-9]+) passed.*/\1/')))
        failed=$((failed + $(echo "$line" | sed -E 's/.* ([0-9]+) failed.*/\1/')))
        case $line in *skipped*) skipped=$((skipped + $(echo "$line" | sed -E 's/.* ([0-9]+) skipped.*/\1/'))) ;; esac
    else
        failed=$((failed + 1))
    fi
    [ $rc = 0 ] || broken+=("$name")
}

script_suite "ThreadSanitizer and fuzzers" "(sanitizers: )?" bash scripts/sanitizers.sh
took "TSan and fuzzers"
# Debian packages of both flavours, built in a scratch copy of HEAD.
script_suite "Debian packages" "packages: " env KY_JOBS="$jobs" bash scripts/package.sh
took "Debian packages"

# Windows: the DLL and its tests cross-built with MinGW-w64 against Qt built from Debian's source
# (cached outside the checkout after the first run), run under Wine.
script_suite "Windows (Qt 6, Wine)" "windows: " env KY_JOBS="$jobs" bash scripts/windows.sh 6
took "Windows Qt 6"
script_suite "Windows (Qt 5.15, Wine)" "windows: " env KY_JOBS="$jobs" bash scripts/windows.sh 5
took "Windows Qt 5.15"

echo
echo "times: $(IFS=,; echo "${part_times[*]}" | sed 's/,/, /g'), all $SECONDS s"
if [ ${#broken[@]} -gt 0 ]; then
    echo "failed suites: ${broken[*]}"
fi
if [ $skipped -gt 0 ]; then
    echo "total: $passed passed, $failed failed, $skipped skipped"
else
    echo "total: $passed passed, $failed failed"
fi
[ ${#broken[@]} = 0 ] && [ $failed = 0 ]
