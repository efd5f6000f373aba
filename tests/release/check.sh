#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release's checks, one step each; tests/release/check registers them as CTest tests, and
# `bash scripts/release.sh --check` runs them. Each step works on what `make` left in build/release/.
#
#   bash tests/release/check.sh STEP [QT_MAJOR]     make, sums, again, tarball, debs-install,
#                                                   debs-outsidehost, debs-sample, windows, clean
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
top=$PWD
. scripts/packages.sh
. scripts/build.sh

out=$top/build/release
dist=$out/dist
step=${1:-}
q=${2:-}
jobs=$(ky_jobs)
version=$(sed -n 's/^project(kylocalserve VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
name=kylocalserve-$version
pass() { echo "ok: $1"; exit 0; }
fail() { echo "FAILED: $1"; exit 1; }
skip() { echo "skipped: $1"; exit 77; }
# The Debian checks are the packages part's own (tests/package/debian/checks.cmake), pointed at a folder
# that holds the release's packages and, where they look for the sources, its unpacked source tarball.
debs=$out/debs
package_check() {
    cmake -DCHECK="$1" ${2:+-DQ="$2"} -DOUT="$debs" -DJOBS="$jobs" -P tests/package/debian/checks.cmake
}

step_make() {
    rm -rf "$dist"
    bash scripts/release.sh "$dist" || fail "scripts/release.sh"
    pass "the release of $version made in $dist"
}

# Every file is in the sums and verifies; each kind the release promises is there.
step_sums() {
    (cd "$dist" && sha256sum --strict -c SHA256SUMS) || fail "SHA256SUMS does not verify"
    local want=("$name.tar.gz" "$name-notes.md") missing=() f listed l
    command -v npm >/dev/null && want+=("$name.tgz")
    ky_for_release
    for q in $KY_QT_MAJORS; do
        want+=("libkylocalserve-qt${q}-0_$version-1_*.deb" "kylocalserve-qt${q}-dev_$version-1_*.deb")
        command -v x86_64-w64-mingw32-g++-posix >/dev/null && want+=("$name-windows-qt$q.zip")
    done
    mapfile -t listed < <(sed 's/^[0-9a-f]*  //' "$dist/SHA256SUMS")
    for f in "${want[@]}"; do
        # shellcheck disable=SC2053 # the wanted names are patterns
        printf '%s\n' "${listed[@]}" | while read -r l; do [[ $l == $f ]] && exit 0; done && continue
        missing+=("$f")
    done
    [ ${#missing[@]} = 0 ] || fail "not in the release: ${missing[*]}"
    pass "${#listed[@]} files, all in SHA256SUMS, which verifies"
}

# A second run of the same commit gives the same source and npm tarballs, byte for byte.
step_again() {
    local again=$out/again f
    rm -rf "$again"
    bash scripts/release.sh --only source,npm "$again" >/dev/null || fail "the second run"
    for f in "$name.tar.gz" "$name.tgz"; do
        [ -f "$dist/$f" ] || continue
        cmp "$dist/$f" "$again/$f" || fail "$f differs between two runs of one commit"
        echo "  $(sha256sum "$again/$f")"
    done
    rm -rf "$again"
    pass "two runs, the same source and npm tarballs"
}

# Unpacked outside any checkout, the source configures, builds and passes its own tests (all of them;
# KY_RELEASE_CTEST_ARGS, e.g. "-L unit", picks fewer where time is short).
step_tarball() {
    local scratch b rc
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/kylocalserve-tarball.XXXXXX")
    # Open to other users, as a checkout is: the peer check's test runs the host as nobody.
    chmod 755 "$scratch"
    trap 'rm -rf "$scratch"' EXIT
    tar -xzf "$dist/$name.tar.gz" -C "$scratch" || fail "unpack"
    ! git -C "$scratch/$name" rev-parse --git-dir >/dev/null 2>&1 || fail "$scratch is inside a git checkout"
    [ ! -e "$scratch/$name/.git" ] || fail "the tarball holds .git"
    ky_for_release
    b=$scratch/build
    KY_SOURCE=$scratch/$name ky_build "$b" -- -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKYLOCALSERVE_QT_MAJOR="$KY_QT_PRIMARY" || fail "the source tarball does not build"
    # shellcheck disable=SC2086 # the arguments are words
    (cd "$b" && ctest -j "$jobs" --no-tests=error --output-on-failure --timeout 600 ${KY_RELEASE_CTEST_ARGS:-} \
        >"$out/tarball-ctest.log" 2>&1)
    rc=$?
    if [ $rc != 0 ]; then
        ky_ctest_lines <"$out/tarball-ctest.log" | grep -v -E '^ *[0-9]+/[0-9]+ Test +#.* Passed' | tail -n 120
        fail "the source tarball's tests (log: $out/tarball-ctest.log)"
    fi
    grep -E 'tests passed|Total Test time' "$out/tarball-ctest.log"
    pass "the source tarball, outside git, builds with Qt $KY_QT_PRIMARY and passes its tests"
}

step_debs_install() {
    rm -rf "$debs"
    mkdir -p "$debs/work"
    cp "$dist"/*.deb "$debs/" 2>/dev/null || fail "no .deb in the release"
    tar -xzf "$dist/$name.tar.gz" -C "$debs/work" && mv "$debs/work/$name" "$debs/work/kylocalserve" || fail "unpack"
    package_check install || fail "the release's packages install together"
}

# The sample of the host guide, a project of its own, against the release's installed -dev package; the
# host's kylog4cpp and kyutils are those the outside host built (debs-outsidehost), named as files, with
# the declarations the package publishes.
step_debs_sample() {
    local sample=$debs/work/kylocalserve/examples/sample b=$debs/work/sample-qt$q host=$debs/work/outsidehost-qt$q
    grep -q '^project(' "$sample/CMakeLists.txt" 2>/dev/null ||
        skip "Qt $q: examples/sample is not a project of its own in this release"
    [ -f "$host/libkylog4cpp.so" ] && [ -f "$host/libkyutils.so" ] || fail "Qt $q: no host libraries in $host"
    cmake -S "$sample" -B "$b" -G Ninja -DKYLOCALSERVE_PACKAGE="kylocalserve-qt$q" -DKYLOCALSERVE_QT_MAJOR="$q" \
        -DCMAKE_PREFIX_PATH="$debs/work/root/usr" -DKYLOCALSERVE_KYLOG4CPP="$host/libkylog4cpp.so" \
        -DKYLOCALSERVE_KYUTILS="$host/libkyutils.so" -DCMAKE_CXX_FLAGS="-I$debs/work/root/usr/include/kylocalserve-qt$q/host" \
        >"$b.log" 2>&1 && cmake --build "$b" -j "$jobs" >>"$b.log" 2>&1 ||
        { tail -n 40 "$b.log"; fail "Qt $q: the sample host against the release's kylocalserve-qt$q-dev"; }
    grep -q "kylocalserve-qt${q}_DIR:PATH=$debs/work/root/usr/" "$b/CMakeCache.txt" ||
        fail "Qt $q: the sample found another kylocalserve-qt$q than the release's"
    pass "Qt $q: the sample host builds against the release's kylocalserve-qt$q-dev"
}

step_windows() {
    local zip=$dist/$name-windows-qt$q.zip unpacked=$out/windows-qt$q
    [ -f "$zip" ] || skip "Qt $q: the release has no Windows SDK (no MinGW-w64 where it was made)"
    command -v wine >/dev/null || skip "Qt $q: Wine is not installed"
    rm -rf "$unpacked" && mkdir -p "$unpacked"
    (cd "$unpacked" && unzip -q "$zip") || fail "unzip"
    # Qt's DLLs are the host's: the SDK must hold no DLL but the library's own.
    local dlls
    dlls=$(cd "$unpacked/$name-windows-qt$q" && find . -iname '*.dll' | sort | tr '\n' ' ')
    [ "$dlls" = "./bin/kylocalserve-qt$q.dll " ] || fail "Qt $q: the SDK's DLLs are $dlls"
    bash scripts/windows.sh "$q" sdk-check "$unpacked/$name-windows-qt$q" || fail "Qt $q: a MinGW host against the SDK"
    pass "Qt $q: a MinGW host builds against the unzipped SDK and runs under Wine"
}

step_clean() { rm -rf "$debs" "$out"/windows-qt*; pass "scratch folders removed"; }

# One function, called from the last line: bash has read all of it before it runs, so that an edit of
# this file during a long step cannot change what the running script does.
main() {
    case $step in
    make | sums | again | tarball | clean) "step_$step" ;;
    debs-install) step_debs_install ;;
    # The outside host takes the port range: in a loopback of its own.
    debs-outsidehost) sh tests/support/private-loopback.sh bash "$top/tests/release/check.sh" outsidehost-in-loopback "$q" ;;
    outsidehost-in-loopback) package_check outsidehost "$q" ;;
    debs-sample) step_debs_sample ;;
    windows) step_windows ;;
    *) echo "usage: $0 make|sums|again|tarball|debs-install|debs-outsidehost|debs-sample|windows|clean [QT_MAJOR]" >&2; exit 2 ;;
    esac
}

main; exit
