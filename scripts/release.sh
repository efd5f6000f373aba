#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes a release of the committed HEAD into DIR: what a host developer or a page author downloads.
#
#   bash scripts/release.sh [--only PARTS] DIR      PARTS: comma-separated of source,debs,windows,npm
#   bash scripts/release.sh --check                 the release's checks, as CTest tests (tests/release/check)
#
# V is CMake's project version. DIR receives:
#   kylocalserve-V.tar.gz               the source (git archive of HEAD), which builds without git
#   *_V-1_ARCH.deb                      the Debian packages of this machine's release, built from that tarball
#   kylocalserve-V-windows-qtQ.zip      per Qt major that can be cross-built here: a MinGW host's SDK, laid
#                                       out as an install prefix (DLL, import library, headers, CMake
#                                       package, pkg-config file); Qt's DLLs are the host's
#   kylocalserve-V.tgz                  the page client's npm package
#   kylocalserve-V-notes.md             V's section of CHANGELOG.md
#   SHA256SUMS                          over all of the above (`sha256sum -c SHA256SUMS`)
# The source and npm tarballs are the same bytes on every run of one commit: their times are the commit's
# (SOURCE_DATE_EPOCH), their entries sorted, their owners fixed, gzip without name or time. Where MinGW-w64
# or npm is missing, that part is said and left out, and the rest is made. Everything is built in a
# scratch folder outside any checkout, from the unpacked source tarball; the Windows part reuses the
# cross-built Qt that scripts/windows.sh caches.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
. scripts/packages.sh
. scripts/build.sh

log() { echo "release: $*" >&2; }
fail() { log "$*"; exit 1; }

if [ "${1:-}" = --check ]; then
    # As the test command's part `release` runs it.
    ky_for_release
    ctest --output-on-failure -V -S tests/part.cmake -DKY_NAME=release -DKY_BUILD=build/release/ctest \
        -DKY_SOURCE=tests/release/check -DKY_RESULT=build/release/ctest.result -DKY_TEST_JOBS=2 \
        "-DKY_CONFIGURE=-DSCRIPT=$top/tests/release/check.sh -DFLAVOURS=${KY_QT_MAJORS// /,}" 2>&1 | ky_ctest_lines
    grep -q '^counted [0-9]* 0 ' build/release/ctest.result
    exit
fi

parts=source,debs,windows,npm
if [ "${1:-}" = --only ]; then
    parts=${2:?"--only needs PARTS"}
    shift 2
fi
[ $# = 1 ] || { echo "usage: $0 [--only source,debs,windows,npm] DIR | --check" >&2; exit 2; }
wants() { [[ ",$parts," == *",$1,"* ]]; }
mkdir -p "$1"
dist=$(cd "$1" && pwd)
start=$SECONDS

version=$(sed -n 's/^project(kylocalserve VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no project version in CMakeLists.txt"
name=kylocalserve-$version
commit=$(git rev-parse HEAD)
# Every time in the archives is the commit's, so that one commit gives the same bytes.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct "$commit")
export SOURCE_DATE_EPOCH
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
    log "note: releasing the committed HEAD; uncommitted changes are not in the release"
log "kylocalserve $version of $(git rev-parse --short "$commit") into $dist"

ky_for_release
jobs=$(ky_jobs)
work=$(mktemp -d "${TMPDIR:-/tmp}/kylocalserve-release.XXXXXX")
trap 'rm -rf "$work"' EXIT
made=()

# --- the source ---------------------------------------------------------------------------------------
# git archive writes a commit's tree in git's own sorted order, every entry owned by root and dated at
# the commit, and the commit's id in the pax header (git get-tar-commit-id). The version is in
# CMakeLists.txt, so nothing else that git knows is needed to build.
tarball=$work/$name.tar.gz
git -c tar.umask=0022 archive --format=tar --prefix="$name/" "$commit" | gzip -n -9 >"$tarball"
if wants source; then
    cp "$tarball" "$dist/"
    made+=("$name.tar.gz")
fi
tar -xzf "$tarball" -C "$work"
src=$work/$name
deb_version=$(dpkg-parsechangelog -l "$src/packaging/debian/changelog" -S Version)
[ "${deb_version%-*}" = "$version" ] || fail "the Debian changelog is at $deb_version, the release is $version"

# --- the Debian packages --------------------------------------------------------------------------------
if wants debs; then
    # shellcheck disable=SC2086
    ky_need $KY_BUILD_PACKAGES $KY_PACKAGING_PACKAGES $KY_RELEASE_PACKAGES || fail "the packaging tools could not be installed"
    profiles=
    [ "$KY_QT_PRIMARY" = 6 ] || profiles=-Ppkg.kylocalserve.noqt6
    log "Debian packages of Qt ${KY_QT_MAJORS// /, } (log: $work/debs.log)"
    cp -r "$src/packaging/debian" "$src/debian"
    # shellcheck disable=SC2086
    if ! (cd "$src" && dpkg-checkbuilddeps $profiles && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" \
            dpkg-buildpackage -b -us -uc $profiles) >"$work/debs.log" 2>&1; then
        tail -n 60 "$work/debs.log" >&2
        fail "the Debian packages did not build"
    fi
    rm -rf "$src/debian"
    rm -f "$dist"/*_"$deb_version"_*.deb
    for deb in "$work"/*.deb; do
        cp "$deb" "$dist/"
        made+=("$(basename "$deb")")
    done
fi

# --- the Windows SDKs -----------------------------------------------------------------------------------
# zip_prefix FOLDER ZIP: FOLDER's files under FOLDER's name, sorted, dated at the commit.
zip_prefix() {
    python3 - "$1" "$2" <<'PY'
import os, sys, time, zipfile
folder, target = sys.argv[1], sys.argv[2]
stamp = time.gmtime(int(os.environ["SOURCE_DATE_EPOCH"]))[:6]
base = os.path.dirname(folder)
names = sorted(os.path.relpath(os.path.join(d, f), base) for d, _, files in os.walk(folder) for f in files)
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for n in names:
        info = zipfile.ZipInfo(n, stamp)
        info.external_attr = 0o644 << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        with open(os.path.join(base, n), "rb") as f:
            z.writestr(info, f.read())
PY
}

if wants windows; then
    mingw=x86_64-w64-mingw32-g++-posix
    if ! command -v "$mingw" >/dev/null; then
        log "no Windows SDK: MinGW-w64 is not installed ($mingw; apt-get install g++-mingw-w64-x86-64-posix);" \
            "the rest of the release is made"
    else
        for q in $KY_QT_MAJORS; do
            sdk=$name-windows-qt$q
            prefix=$work/windows/$sdk
            log "Windows SDK, Qt $q (log: $work/windows-qt$q.log)"
            rc=0
            KY_JOBS=$jobs bash "$src/scripts/windows.sh" "$q" install "$prefix" >"$work/windows-qt$q.log" 2>&1 || rc=$?
            if [ $rc = 77 ]; then
                log "no Windows SDK for Qt $q: $(tail -n 1 "$work/windows-qt$q.log")"
                continue
            elif [ $rc != 0 ]; then
                tail -n 40 "$work/windows-qt$q.log" >&2
                fail "the Windows SDK for Qt $q did not build"
            fi
            cp "$src/LICENSE" "$prefix/"
            if [ "$q" = 6 ]; then qt_package=qt6-base-dev; else qt_package=qtbase5-dev; fi
            cat >"$prefix/BUILDINFO.txt" <<INFO
kylocalserve $version (commit $commit), Windows x86_64, for hosts built with MinGW-w64.
Built with $("$mingw" --version | head -n 1) (posix threads) against Qt $(dpkg-query -W -f='${Version}' "$qt_package" | sed 's/[+~-].*//') (QtCore, QtNetwork), cross-built from Debian's source.
The DLL imports kyLog from kylog4cpp.dll and kyUtils from kyutils.dll: the host ships DLLs of those names,
and Qt's DLLs and the compiler's runtime, beside its executable.
INFO
            rm -f "$dist/$sdk.zip"
            zip_prefix "$prefix" "$dist/$sdk.zip"
            made+=("$sdk.zip")
        done
    fi
fi

# --- the npm package ------------------------------------------------------------------------------------
if wants npm; then
    if ! command -v npm >/dev/null; then
        log "no npm tarball: npm is not installed (apt-get install npm); the rest of the release is made"
    else
        # npm pack dates every entry at a fixed time of its own, in an order of its own, owned by root.
        packed=$(cd "$src/web/package" && npm pack --silent --pack-destination "$work" 2>"$work/npm.log" | tail -n 1)
        [ "$packed" = "$name.tgz" ] || { cat "$work/npm.log" >&2; fail "npm pack wrote '$packed', not $name.tgz"; }
        cp "$work/$packed" "$dist/"
        made+=("$packed")
    fi
fi

# --- the notes and the sums ------------------------------------------------------------------------------
notes=$name-notes.md
awk -v head="## $version " 'index($0, head) == 1 { on = 1 } on && /^## / && index($0, head) != 1 { exit } on' \
    CHANGELOG.md >"$dist/$notes"
[ -s "$dist/$notes" ] || fail "CHANGELOG.md has no section '## $version'"
made+=("$notes")
(cd "$dist" && printf '%s\n' "${made[@]}" | LC_ALL=C sort | xargs sha256sum -- >SHA256SUMS)

(cd "$dist" && for f in "${made[@]}" SHA256SUMS; do printf '  %-60s %9s bytes\n' "$f" "$(stat -c %s "$f")"; done)
log "made in $((SECONDS - start)) s"
