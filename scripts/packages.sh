# SPDX-License-Identifier: MIT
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
ky_updated=0
ky_need() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    [ ${#missing[@]} = 0 ] && return 0
    echo "installing: ${missing[*]}" >&2
    local log
    log=$(mktemp "${TMPDIR:-/tmp}/ky_need.XXXXXX")
    if [ $ky_updated = 0 ]; then
        if ! ky_as_root apt-get -o DPkg::Lock::Timeout=600 update -q >"$log" 2>&1; then
            ky_apt_failed "apt-get update" "$log"
            return 1
        fi
        ky_updated=1
    fi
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

# Parallel jobs for builds and test runs; KY_JOBS=N to share the machine.
ky_jobs() {
    echo "${KY_JOBS:-$(nproc 2>/dev/null || echo 4)}"
}

# What building the library and its tests needs, for Qt 6 and Qt 5.15. iproute2 brings `ip`, with which
# the tests that need the port range get a loopback of their own.
KY_BUILD_PACKAGES="ca-certificates cmake ninja-build g++ pkg-config qt6-base-dev qtbase5-dev libhttp-parser-dev iproute2"
# The test of a host that uses Qt 6's own HTTP server module next to the library. Debian 12's
# qt6-httpserver-dev does not pull in qt6-websockets-dev, without which its CMake package is not found.
KY_BUILD_PACKAGES="$KY_BUILD_PACKAGES qt6-httpserver-dev qt6-websockets-dev"
# ThreadSanitizer and the libFuzzer targets: clang, its sanitizer runtimes, and the symbolizer that
# puts function names into reports (no suppression can match a report without them).
KY_SANITIZER_PACKAGES="clang libclang-rt-14-dev llvm-14"
# The page client's tests: Node (Debian's own, 18), npm for the one npm package, the browsers, and a
# font with CJK glyphs for the screenshot. web/run-tests.sh setup installs them.
KY_WEB_PACKAGES="nodejs npm chromium firefox-esr fonts-wqy-zenhei python3"
# scripts/package.sh: building and checking the Debian packages.
KY_PACKAGING_PACKAGES="build-essential git debhelper dpkg-dev lintian binutils"
# scripts/run.sh: the demo page is served by Python's http.server.
KY_RUN_PACKAGES="python3"
# scripts/windows.sh: MinGW-w64 (posix threads, which Qt needs), Wine, and what building Qt's source needs.
KY_WINDOWS_PACKAGES="g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 dpkg-dev perl qt6-base-dev-tools"
