#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows build, from this Debian machine: Qt (QtCore, QtNetwork, QtTest) cross-built for
# x86_64-w64-mingw32 from Debian's own source of the installed Qt, http-parser from Debian's source, then
# the library DLL, the host stand-ins, both hosts and the tests as .exe, and the tests run under Wine.
#
#   bash scripts/windows.sh [6|5] [sources|qt|build|test]    (default: 6 test; each step does the ones
#                                                           before; 77 when the sources cannot be had)
#   bash scripts/windows.sh 6|5 install PREFIX               the library alone (no tests, no hosts, no
#                                                           reference), installed into PREFIX: a MinGW
#                                                           host's SDK, without Qt's DLLs (the release)
#   bash scripts/windows.sh 6|5 sdk-check PREFIX             a MinGW host (tests/outsidehost) built against
#                                                           that SDK, wherever it was unpacked, and run
#                                                           under Wine
#
# The cross-built Qt is cached outside the checkout, keyed by the Debian version it was built from, in
# ${XDG_CACHE_HOME:-~/.cache}/kylocalserve/windows (KY_WINDOWS_CACHE to move it); it is rebuilt when
# missing. The last line is ctest's own summary, or the step that failed.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
. scripts/build.sh

major=${1:-6}
step=${2:-test}
case $major in 5 | 6) ;; *) echo "usage: $0 [6|5] [sources|qt|build|test|install PREFIX|sdk-check PREFIX]" >&2; exit 2 ;; esac
jobs=$(ky_jobs)
triple=x86_64-w64-mingw32
root=$PWD
cache=${KY_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kylocalserve/windows}
build=$root/build/windows-qt$major
if [ "$major" = 6 ]; then
    qt_source=qt6-base qt_binary=qt6-base-dev
else
    qt_source=qtbase-opensource-src qt_binary=qtbase5-dev
fi

log() { echo "windows: $*" >&2; }
fail() { log "$*"; exit 1; }

ky_for_release
# shellcheck disable=SC2086
ky_need $KY_BUILD_PACKAGES $KY_WINDOWS_PACKAGES

# `apt-get source` needs deb-src entries; a fresh Debian root has only deb ones.
enable_sources() {
    if apt-get source --print-uris -qq "$qt_source" >/dev/null 2>&1; then
        return
    fi
    local file changed=0
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -e "$file" ] || continue
        if grep -q '^Types:.*\bdeb\b' "$file" && ! grep -q '^Types:.*deb-src' "$file"; then
            ky_as_root sed -i -E 's/^Types:(.*\bdeb\b.*)$/Types:\1 deb-src/' "$file"
            changed=1
        fi
    done
    if [ -e /etc/apt/sources.list ] && ! grep -q '^deb-src ' /etc/apt/sources.list; then
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | ky_as_root tee -a /etc/apt/sources.list >/dev/null
        changed=1
    fi
    [ $changed = 1 ] || fail "no deb-src entry can be added to apt's sources"
    ky_as_root apt-get -o DPkg::Lock::Timeout=600 update -q >/dev/null
}

# source_of PACKAGE VERSION DIR: Debian's source, patched, unpacked once into DIR (its path printed).
source_of() {
    local package=$1 version=$2 dir=$3
    if [ ! -e "$dir/.unpacked" ]; then
        enable_sources
        rm -rf "$dir"
        mkdir -p "$dir"
        if ! (cd "$dir" && apt-get source -q "$package=$version" >source.log 2>&1); then
            tail -n 20 "$dir/source.log" >&2
            # A mirror that lacks the source (some hold only the binary packages of a release): this
            # machine cannot build the part, which is not a fault of the part.
            if grep -q -E '404 *Not Found|Can not find version' "$dir/source.log"; then
                echo "Debian's source of $package $version is not on this machine's apt mirror"
                exit 77
            fi
            fail "apt-get source $package=$version failed"
        fi
        touch "$dir/.unpacked"
    fi
    find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n 1
}

qt_version=$(dpkg-query -W -f='${source:Version}' "$qt_binary")
qt_prefix=$cache/qt$major-$qt_version

# Only what the library, the hosts and the tests use; release, as a host's Qt would be.
build_qt() {
    [ -e "$qt_prefix/.complete" ] && return
    local src work start=$SECONDS
    src=$(source_of "$qt_source" "$qt_version" "$cache/src/$qt_source-$qt_version")
    work=$cache/work/qt$major-$qt_version
    rm -rf "$work" "$qt_prefix"
    mkdir -p "$work"
    log "building Qt $qt_version for $triple in $work (once; cached in $qt_prefix)"
    local common=(-prefix "$qt_prefix" -release -opensource -confirm-license -nomake examples -nomake tests
        -no-gui -no-widgets -no-opengl -no-dbus -no-icu -no-glib -no-openssl
        -qt-zlib -qt-pcre -qt-doubleconversion -no-feature-sql -no-feature-xml -no-feature-concurrent)
    # With precompiled headers (Qt's default) at 2 jobs Qt 6.4 builds in 372 s and 5.15 in 501 s,
    # without them in 524 s and 626 s.
    if [ "$major" = 6 ]; then
        (cd "$work" && "$src/configure" "${common[@]}" -xplatform win32-g++ -qt-host-path /usr \
            -no-pkg-config -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
            -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake" \
            >configure.log 2>&1) || { tail -n 40 "$work/configure.log" >&2; fail "Qt's configure failed"; }
        (cd "$work" && cmake --build . --parallel "$jobs" >build.log 2>&1 && cmake --install . >install.log 2>&1) ||
            { tail -n 40 "$work/build.log" >&2; fail "Qt's build failed (log: $work/build.log)"; }
    else
        (cd "$work" && "$src/configure" "${common[@]}" -xplatform win32-g++ \
            -device-option CROSS_COMPILE=$triple- -no-pkg-config >configure.log 2>&1) ||
            { tail -n 40 "$work/configure.log" >&2; fail "Qt's configure failed"; }
        (cd "$work" && make -j"$jobs" >build.log 2>&1 && make install >install.log 2>&1) ||
            { tail -n 40 "$work/build.log" >&2; fail "Qt's build failed (log: $work/build.log)"; }
    fi
    echo "$((SECONDS - start)) s at $jobs jobs" >"$qt_prefix/.complete"
    rm -rf "$work"
    log "Qt built in $((SECONDS - start)) s"
}


# Debian's http-parser, its one C file, as Debian builds it (HTTP_PARSER_STRICT=0), as a static library.
# KY_HTTP_PARSER_VERSION names another source version to look for first (to try the fallback below).
parser_version=${KY_HTTP_PARSER_VERSION:-$(dpkg-query -W -f='${source:Version}' libhttp-parser-dev)}
# Every release we build on packages upstream 2.9.4 (Debian 11: -4, 12: -5, 13: -6), with the same
# patches where it matters to us (CVE-2020-8287). Some mirrors lack the release's own source package:
# another release's, from the same mirror, carries the same upstream tarball, checked by this sum.
parser_upstream=http-parser_2.9.4.orig.tar.gz
parser_upstream_sha256=467b9e30fd0979ee301065e70f637d525c28193449e1b13fbcb1b1fab3ad224f
parser_other_versions="2.9.4-6 2.9.4-5 2.9.4-4"

# other_parser_source: another release's http-parser source, unpacked (its path printed); 77 when the
# mirror has none of them either.
other_parser_source() {
    local pool version dir want
    # Where apt would have fetched the release's own source from.
    pool=$(apt-get source --print-uris -qq http-parser 2>/dev/null \
        | sed -n "s|^'\(.*\)/http-parser_[^/']*\.dsc' .*|\1|p" | head -n 1)
    [ -n "$pool" ] || { echo "this machine's apt sources know no http-parser source package"; exit 77; }
    for version in $parser_other_versions; do
        [ "$version" != "$parser_version" ] || continue
        dir=$cache/src/http-parser-$version
        if [ ! -e "$dir/.unpacked" ]; then
            rm -rf "$dir"
            mkdir -p "$dir"
            /usr/lib/apt/apt-helper download-file "$pool/http-parser_$version.dsc" \
                "$dir/http-parser_$version.dsc" >"$dir/source.log" 2>&1 || continue
            # The package must be of the same upstream tarball, and each file what its .dsc says.
            if ! grep -q "^ $parser_upstream_sha256 [0-9]* $parser_upstream\$" "$dir/http-parser_$version.dsc"; then
                log "http-parser $version's source is not of upstream 2.9.4 as we know it"; continue
            fi
            want=$(sed -n "s/^ \([0-9a-f]\{64\}\) [0-9]* \(http-parser_$version\.debian\.tar\.[a-z]*\)\$/\1 \2/p" \
                "$dir/http-parser_$version.dsc" | head -n 1)
            [ -n "$want" ] || continue
            if ! /usr/lib/apt/apt-helper download-file "$pool/$parser_upstream" "$dir/$parser_upstream" \
                    "SHA256:$parser_upstream_sha256" >>"$dir/source.log" 2>&1 ||
                ! /usr/lib/apt/apt-helper download-file "$pool/${want#* }" "$dir/${want#* }" "SHA256:${want%% *}" \
                    >>"$dir/source.log" 2>&1 ||
                ! (cd "$dir" && dpkg-source -x "http-parser_$version.dsc" >>source.log 2>&1); then
                continue
            fi
            touch "$dir/.unpacked"
        fi
        log "http-parser: Debian's source of $parser_version is not on this machine's mirror; $version's is, of the same upstream 2.9.4"
        find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n 1
        return
    done
    echo "Debian's source of http-parser $parser_version is not on this machine's apt mirror, nor that of $parser_other_versions"
    exit 77
}

# parser_source: the http-parser source to build (its path printed): the release's own, else another's.
parser_source() {
    local said rc
    said=$(source_of http-parser "$parser_version" "$cache/src/http-parser-$parser_version") && { echo "$said"; return; }
    rc=$?
    [ $rc = 77 ] || exit $rc
    other_parser_source
}

build_http_parser() {
    local src
    src=$(parser_source)
    [ -n "$src" ] && [ -f "$src/http_parser.c" ] || fail "no http-parser source unpacked ($src)"
    # Keyed by the source it is built from.
    parser_prefix=$cache/$(basename "$(dirname "$src")")
    [ -e "$parser_prefix/lib/libhttp_parser.a" ] && return
    rm -rf "$parser_prefix"
    mkdir -p "$parser_prefix/include" "$parser_prefix/lib"
    $triple-gcc-posix -O2 -Wall -DHTTP_PARSER_STRICT=0 -I"$src" -c "$src/http_parser.c" \
        -o "$parser_prefix/lib/http_parser.o"
    $triple-ar rcs "$parser_prefix/lib/libhttp_parser.a" "$parser_prefix/lib/http_parser.o"
    rm "$parser_prefix/lib/http_parser.o"
    cp "$src/http_parser.h" "$parser_prefix/include/"
}

# Qt 6 brings a toolchain file of its own that finds the cross-built Qt and the host's tools; Qt 5 is
# found through the search root.
toolchain=$root/cmake/mingw-w64-x86_64.cmake
if [ "$major" = 6 ]; then
    qt_cmake=(-DCMAKE_TOOLCHAIN_FILE="$qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake"
        -DQT_CHAINLOAD_TOOLCHAIN_FILE="$toolchain")
else
    qt_cmake=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_FIND_ROOT_PATH="$qt_prefix" -DCMAKE_PREFIX_PATH=/)
fi

build_project() {
    log "configure and build in $build"
    KY_SOURCE=$root ky_build "$build" -- "${qt_cmake[@]}" -DCMAKE_BUILD_TYPE=Release \
        -DKYLOCALSERVE_QT_MAJOR="$major" -DKYLOCALSERVE_BUILD_EXAMPLES=ON \
        -DHTTP_PARSER_INCLUDE_DIR="$parser_prefix/include" -DHTTP_PARSER_LIBRARY="$parser_prefix/lib/libhttp_parser.a" \
        -DCMAKE_CROSSCOMPILING_EMULATOR="$(command -v wine)" -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$build/bin" ||
        fail "build failed"
    # Next to the programs, as a Windows installation ships them: Qt's DLLs and the compiler's runtime.
    local dll
    for dll in "$qt_prefix"/bin/Qt"$major"{Core,Network,Test}.dll \
            "$($triple-g++-posix -print-file-name=libstdc++-6.dll)" \
            "$($triple-g++-posix -print-file-name=libgcc_s_seh-1.dll)" \
            "$($triple-g++-posix -print-file-name=libwinpthread-1.dll)"; do
        [ -f "$dll" ] || fail "missing: $dll"
        cp -u "$dll" "$build/bin/"
    done
}

# The library as a host's SDK: only what a host links, in a build folder of its own.
install_sdk() {
    local prefix=$1 sdk=$build-sdk
    log "configure and build the SDK in $sdk"
    KY_SOURCE=$root ky_build "$sdk" -- "${qt_cmake[@]}" -DCMAKE_BUILD_TYPE=Release \
        -DKYLOCALSERVE_QT_MAJOR="$major" -DKYLOCALSERVE_BUILD_TESTS=OFF -DKYLOCALSERVE_BUILD_EXAMPLES=OFF \
        -DKYLOCALSERVE_BUILD_DOCS=OFF \
        -DHTTP_PARSER_INCLUDE_DIR="$parser_prefix/include" -DHTTP_PARSER_LIBRARY="$parser_prefix/lib/libhttp_parser.a" ||
        fail "SDK build failed"
    cmake --install "$sdk" --prefix "$prefix" >"$sdk.install.log" 2>&1 ||
        { tail -n 20 "$sdk.install.log" >&2; fail "SDK install failed"; }
    log "SDK of Qt $qt_version installed in $prefix"
}

# The tests under Wine, on a loopback of their own: the wineserver owns every socket a Windows program
# opens, so it starts inside the namespace, and ends with it.
wine_prefix=$cache/wine-qt$major
start_wine() {
    export WINEPREFIX=$wine_prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
    # The programs outside bin/ (the hosts) find the DLLs there, as if installed next to them.
    export WINEPATH="Z:${build//\//\\}\\bin"
    mkdir -p "$WINEPREFIX"
    # The wineserver holds a descriptor for every socket of every Windows program, and the tests hold a
    # thousand at once, as Windows allows: a user's soft limit of 1024 is not enough.
    ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
    # No Wine step may hang the run: each is bounded, and one that overruns is said by name.
    # Its own log, not our output: a server that outlived the tests would hold the reader's pipe open.
    timeout -k 10 120 wineserver -p </dev/null >"$build.wineserver.log" 2>&1 || fail "wineserver did not start"
    # Wine's own services first, apart: started by the first test they would hold ctest's pipes open.
    timeout -k 10 600 wine wineboot -i </dev/null >/dev/null 2>&1 || fail "wineboot did not finish in 600 s"
    # Wine hands no QT_ variable of ours to a program; the prefix's environment does. Without a console
    # Qt writes to OutputDebugString, which Wine drops.
    local name value
    for name in QT_FORCE_STDERR_LOGGING=1 QT_LOGGING_RULES=*.debug=false QT_QPA_PLATFORM=offscreen; do
        value=${name#*=} name=${name%%=*}
        timeout -k 10 120 wine reg add 'HKCU\Environment' /v "$name" /d "$value" /f </dev/null >/dev/null 2>&1 ||
            fail "wine reg add $name did not finish"
    done
}

run_tests() {
    start_wine
    local rc=0
    # -T Test leaves CTest's own record in Testing/, which the test command counts.
    rm -rf "$build/Testing"
    (cd "$build" && ctest -T Test --no-tests=error -j "$jobs" --output-on-failure --timeout 300 "$@") 2>&1 |
        ky_ctest_lines | tee "$build.ctest.log" ||
        rc=$?
    wineserver -k 2>/dev/null || true
    return $rc
}

# The same check as the build's tst_windows_outsidehost, against an SDK given by its folder.
check_sdk() {
    local prefix=$1 work=$build-sdk-check runtime=() dll rc=0 cross
    for dll in libstdc++-6.dll libwinpthread-1.dll; do
        runtime+=("$(dirname "$($triple-g++-posix -print-file-name=$dll)")")
    done
    if [ "$major" = 6 ]; then
        cross=(-DTOOLCHAIN="$qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake" -DCHAINLOAD="$toolchain")
    else
        cross=(-DTOOLCHAIN="$toolchain" -DQT_ROOT="$qt_prefix")
    fi
    start_wine
    cmake -DPREFIX="$prefix" -DWORK_DIR="$work" -DSOURCE="$root/tests/outsidehost" \
        -DPACKAGE="kylocalserve-qt$major" -DGENERATOR=Ninja -DEMULATOR="$(command -v wine)" \
        "-DRUNTIME_DIRS=$qt_prefix/bin|${runtime[0]}|${runtime[1]}" "${cross[@]}" \
        -P "$root/tests/windows/outsidehost.cmake" || rc=$?
    wineserver -k 2>/dev/null || true
    return $rc
}

# in_wine STEP ARGS...: this script's STEP, in a loopback and a process namespace of its own, one run
# at a time per Wine prefix (another checkout's, say): two wineservers of one prefix, or the
# wineserver -k there, would break the run already under way.
in_wine() {
    mkdir -p "$cache"
    exec 9>"$wine_prefix.lock"
    flock -n 9 || { log "waiting for another run's tests under Wine to end"; flock 9; }
    # A server of this prefix left by an older run outside the namespaces: from inside them it can be
    # neither seen nor ended.
    WINEPREFIX=$wine_prefix timeout -k 5 30 wineserver -k >/dev/null 2>&1 || true
    # A process namespace too: whatever Wine leaves running ends with the tests, and holds no pipe of
    # whoever reads their output.
    sh tests/support/private-loopback.sh --pid bash "$0" "$major" "$@"
}

# One function, called from the last line: bash has read all of it before it runs, so that an edit of
# this file during a long build cannot change what the running script does.
main() {
    if [ "$step" = inside ]; then
        shift 2
        run_tests "$@"
        exit
    fi
    if [ "$step" = inside-sdk-check ]; then
        check_sdk "$3"
        exit
    fi
    if [ "$step" = sources ]; then
        # On stdout only the reason, when there is one.
        local said rc
        said=$(source_of "$qt_source" "$qt_version" "$cache/src/$qt_source-$qt_version") &&
            said=$(parser_source) ||
            { rc=$?; [ $rc = 77 ] && echo "$said"; exit $rc; }
        exit 0
    fi
    build_qt
    [ "$step" = qt ] && exit 0
    build_http_parser
    if [ "$step" = install ]; then
        [ -n "${3:-}" ] || { echo "usage: $0 $major install PREFIX" >&2; exit 2; }
        install_sdk "$3"
        exit 0
    fi
    if [ "$step" = sdk-check ]; then
        [ -d "${3:-}" ] || { echo "usage: $0 $major sdk-check PREFIX" >&2; exit 2; }
        log "a MinGW host against the SDK in $3, under Wine (prefix $wine_prefix)"
        in_wine inside-sdk-check "$(cd "$3" && pwd)"
        exit
    fi
    build_project
    [ "$step" = build ] && exit 0
    log "tests under Wine (prefix $wine_prefix)"
    in_wine inside "${@:3}"
}

main "$@"; exit
