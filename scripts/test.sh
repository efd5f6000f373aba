#!/usr/bin/env bash
# Builds and tests everything: Qt 6, Qt 5.15, Qt 6 under AddressSanitizer and UndefinedBehaviorSanitizer,
# the page client in a real browser, ThreadSanitizer and the fuzzers. Installs what is missing.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh

jobs=$(nproc)
ky_need $KY_BUILD_PACKAGES clang libclang-rt-14-dev

passed=0
failed=0
broken=()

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
    passed=$((passed + total - bad))
    failed=$((failed + bad))
    [ $rc = 0 ] || broken+=("$name")
}

mkdir -p build
ctest_suite "Qt 6" build/qt6 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKYLOCALSERVE_BROWSER_TESTS=ON
ctest_suite "Qt 5.15" build/qt5 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKYLOCALSERVE_QT_MAJOR=5
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest_suite "Qt 6 ASan+UBSan" build/asan -DCMAKE_BUILD_TYPE=Debug -DKYLOCALSERVE_SANITIZE="address;undefined" \
        -DKYLOCALSERVE_BUILD_EXAMPLES=ON

if [ -x scripts/sanitizers.sh ] || [ -f scripts/sanitizers.sh ]; then
    echo "=== ThreadSanitizer and fuzzers"
    san_out=$(bash scripts/sanitizers.sh 2>&1)
    san_rc=$?
    echo "$san_out" | tail -n 80
    san_line=$(echo "$san_out" | grep -E '^(sanitizers: )?[0-9]+ passed, [0-9]+ failed' | tail -n 1)
    if [ -n "$san_line" ]; then
        passed=$((passed + $(echo "$san_line" | sed -E 's/^[^0-9]*([0-9]+) passed.*/\1/')))
        failed=$((failed + $(echo "$san_line" | sed -E 's/.* ([0-9]+) failed.*/\1/')))
    else
        failed=$((failed + 1))
    fi
    [ $san_rc = 0 ] || broken+=("sanitizers")
fi

# Debian packages of both flavours: built in a scratch copy of HEAD, each check counts once.
echo "=== Debian packages"
pkg_out=$(KY_JOBS=$jobs bash scripts/package.sh 2>&1)
pkg_rc=$?
echo "$pkg_out" | tail -n 80
pkg_line=$(echo "$pkg_out" | grep -E '^packages: [0-9]+ passed, [0-9]+ failed' | tail -n 1)
if [ -n "$pkg_line" ]; then
    passed=$((passed + $(echo "$pkg_line" | sed -E 's/^packages: ([0-9]+) passed.*/\1/')))
    failed=$((failed + $(echo "$pkg_line" | sed -E 's/.* ([0-9]+) failed.*/\1/')))
    case $pkg_line in *skipped*) skipped=$((${skipped:-0} + $(echo "$pkg_line" | sed -E 's/.* ([0-9]+) skipped.*/\1/'))) ;; esac
else
    failed=$((failed + 1))
fi
[ $pkg_rc = 0 ] || broken+=("Debian packages")
! declare -F took >/dev/null || took "Debian packages"

echo
if [ ${#broken[@]} -gt 0 ]; then
    echo "failed suites: ${broken[*]}"
fi
echo "total: $passed passed, $failed failed"
[ ${#broken[@]} = 0 ] && [ $failed = 0 ]
