# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# shellcheck disable=SC2034 # the lists are read by the scripts that source this one
# Sourced by the project's scripts: installs Debian packages that are missing, nothing else. Every
# install of every script goes through ky_need, so that it works for root and, through sudo, for a user.
ky_as_root() {
    if [ "$(id -u)" = 0 ]; then
        "$@"
    elif command -v sudo >/dev/null; then
        sudo "$@"
    else
        echo "ky_need: not root and no sudo: run as root, or install sudo" >&2
        return 1
    fi
}

# Quiet when all goes well. On failure it shows apt's own error lines (not the whole log) and where
# the log is.
ky_installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

ky_updated=0
ky_apt_update() {
    [ $ky_updated = 1 ] && return 0
    local log
    log=$(mktemp "${TMPDIR:-/tmp}/ky_need.XXXXXX")
    if ! ky_as_root apt-get -o DPkg::Lock::Timeout=600 update -q >"$log" 2>&1; then
        ky_apt_failed "apt-get update" "$log"
        return 1
    fi
    rm -f "$log"
    ky_updated=1
}

ky_need() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        ky_installed "$pkg" || missing+=("$pkg")
    done
    [ ${#missing[@]} = 0 ] && return 0
    echo "installing: ${missing[*]}" >&2
    ky_apt_update || return 1
    local log
    log=$(mktemp "${TMPDIR:-/tmp}/ky_need.XXXXXX")
    # The lock time-out lets both commands start at once on a new machine: the second waits for the first.
    if ! ky_as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q \
            --no-install-recommends \
            "${missing[@]}" >"$log" 2>&1; then
        ky_apt_failed "apt-get install ${missing[*]}" "$log"
        return 1
    fi
    rm -f "$log"
}

ky_apt_failed() { # what, log
    echo "ky_need: $1 failed:" >&2
    local pattern='^(E|Err):|[Pp]ermission denied|[Uu]nable to|sudo:'
    if grep -qE "$pattern" "$2"; then
        grep -E "$pattern" "$2" | head -n 15 >&2
    else
        tail -n 15 "$2" >&2
    fi
    echo "ky_need: the whole output is in $2" >&2
}

# Parallel jobs for builds and test runs; KY_JOBS=N to share the machine. Without it: the processors
# this process may use, no more than a CPU quota of its control group allows (a container's nproc shows
# the whole host), and no more than the memory holds at about 1.5 GiB per job (a compiler on Qt's own
# sources takes that much; with no swap, more jobs than memory end in the kernel's OOM killer).
ky_jobs() {
    if [ -n "${KY_JOBS:-}" ]; then
        echo "$KY_JOBS"
        return
    fi
    local n quota period mem limit
    n=$(nproc 2>/dev/null || echo 4)
    if read -r quota period 2>/dev/null </sys/fs/cgroup/cpu.max && [ "$quota" != max ] && [ "${period:-0}" -gt 0 ]; then
        quota=$(((quota + period - 1) / period))
        [ "$quota" -lt "$n" ] && n=$quota
    fi
    mem=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo 2>/dev/null)
    limit=$(cat /sys/fs/cgroup/memory.max 2>/dev/null || echo max)
    if [ "$limit" != max ] && [ -n "$mem" ] && [ $((limit / 1048576)) -lt "$mem" ]; then
        mem=$((limit / 1048576))
    fi
    if [ -n "$mem" ]; then
        mem=$((mem / 1536))
        [ "$mem" -lt 1 ] && mem=1
        [ "$mem" -lt "$n" ] && n=$mem
    fi
    echo "$n"
}

# ky_ctest_lines: CTest's output without its per-test start lines and its own banner (and, of a CTest
# script, its build's progress), line by line as it comes, so that a log cut short shows where the run
# stood.
ky_ctest_lines() {
    grep --line-buffered -v -E '^\s*(Start|Test project|Site:|Build name:|Create new tag:|Cannot find file: .*DartConfiguration.tcl|Each \. represents|\.* Size of output:|[0-9]+ Compiler (errors|warnings))'
}

# The version (major number) of a package: the installed one, else the one apt would install; empty when
# the release has no such package.
ky_version_major() {
    local version
    version=$(dpkg-query -W -f='${Status} ${Version}' "$1" 2>/dev/null | sed -n 's/^install ok installed //p')
    if [ -z "$version" ]; then
        ky_apt_update >/dev/null 2>&1 || true
        version=$(apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: //p')
        [ "$version" = "(none)" ] && version=
    fi
    # Debian versions may carry an epoch: 1:2.9.4 is major 2.
    echo "$version" | sed -E 's/^[0-9]+://; s/^([0-9]+).*/\1/; t; s/.*//'
}
ky_available() { [ -n "$(ky_version_major "$1")" ]; }

# What building the library and its tests needs for Qt 5.15, on every release. iproute2 brings `ip`,
# with which the tests that need the port range get a loopback of their own. Ninja is the build tool
# of every script (a minimal Debian has neither make nor ninja).
KY_BUILD_PACKAGES="ca-certificates cmake ninja-build g++ pkg-config qtbase5-dev libhttp-parser-dev iproute2"
# Qt 6, and Qt's HTTP server module for the test of a host that uses it next to the library. Debian 12's
# qt6-httpserver-dev does not pull in qt6-websockets-dev, without which its CMake package is not found.
KY_QT6_PACKAGES="qt6-base-dev qt6-httpserver-dev qt6-websockets-dev"
# ThreadSanitizer and the libFuzzer targets: clang, its sanitizer runtimes, and the symbolizer that
# puts function names into reports (no suppression can match a report without them). Debian 11 has no
# libclang-rt-dev: its clang brings the runtimes itself.
KY_SANITIZER_PACKAGES="clang libclang-rt-dev llvm"
# The page client's tests: Node (Debian's own: 18 on Debian 12, 20 on 13), npm for the pinned npm
# packages, the browsers, and a font with CJK glyphs for the screenshot. web/run-tests.sh setup
# installs them.
KY_WEB_PACKAGES="nodejs npm chromium firefox-esr fonts-wqy-zenhei python3"
# The page tests run on node's own test runner, which came with Node 18.
KY_NODE_MIN=18
# ThreadSanitizer follows the timed waits of GCC's std::condition_variable (pthread_cond_clockwait) from
# some clang on: Debian 11's clang 11 reads each of them as a double lock, and every test fails with
# false reports. 14 is the oldest seen to follow them.
KY_TSAN_CLANG_MIN=14
# ky_tsan_why_not: why ThreadSanitizer cannot run on this release; nothing where it can.
ky_tsan_why_not() {
    local clang
    clang=$(ky_version_major clang)
    if [ "${clang:-0}" -lt "$KY_TSAN_CLANG_MIN" ]; then
        echo "this release's clang is ${clang:-missing}; ThreadSanitizer follows GCC's timed waits from clang $KY_TSAN_CLANG_MIN on"
    fi
}
# scripts/package.sh: building and checking the Debian packages.
KY_PACKAGING_PACKAGES="build-essential git debhelper dpkg-dev lintian binutils doxygen"
# scripts/release.sh and its checks: Python's zipfile writes the Windows SDK's zip, unzip opens it again.
KY_RELEASE_PACKAGES="python3 unzip"
# The habits the test command checks: shellcheck over every script, the C++ layout (scripts/format.sh).
KY_CHECK_PACKAGES="shellcheck clang-format"
# scripts/run.sh: the demo page is served by Python's http.server.
KY_RUN_PACKAGES="python3"
# scripts/windows.sh: MinGW-w64 (posix threads, which Qt needs), Wine, and what building Qt's source needs.
KY_WINDOWS_PACKAGES="g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 dpkg-dev perl qt6-base-dev-tools"

# ky_for_release: fits the lists above to this release and sets KY_QT_MAJORS, the Qt majors that can be
# built here, the first of them the one a single build uses ("6 5", or "5" where the release has no Qt 6,
# as on Debian 11).
ky_for_release() {
    # Once here, rather than in each look-up's subshell.
    { ky_installed qt6-base-dev && ky_installed libclang-rt-dev; } || ky_apt_update >/dev/null 2>&1 || true
    if ky_available qt6-base-dev; then
        KY_QT_MAJORS="6 5"
        KY_BUILD_PACKAGES="$KY_BUILD_PACKAGES $KY_QT6_PACKAGES"
    else
        KY_QT_MAJORS="5"
    fi
    ky_available libclang-rt-dev || KY_SANITIZER_PACKAGES=${KY_SANITIZER_PACKAGES/libclang-rt-dev /}
    KY_QT_PRIMARY=${KY_QT_MAJORS%% *}
}