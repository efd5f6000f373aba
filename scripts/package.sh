#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages of both Qt flavours from the committed sources, in a scratch copy that shares
# nothing with the developer's build dirs, into build/packages/ (with the build log). The symbols files in
# packaging/debian fail the build when the library's exports change; after a deliberate change,
# --update-symbols rewrites them in the working tree from the built libraries (review the diff: a removed
# symbol also needs a new SOVERSION).
#
#   bash scripts/package.sh [--update-symbols] [REV]     REV: the commit to package, HEAD by default
#
# The checks of the packages (names, exports, lintian, installed together into a throw-away root,
# pkg-config, the outside host) are CTest tests of tests/package/debian, the part `packages` of
# scripts/test.sh, which builds them through this script first: `bash scripts/test.sh packages`.
# The scratch copy stays in build/packages/work for them.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
top=$PWD
. scripts/packages.sh

out=$top/build/packages
work=$out/work
src=$work/kylocalserve
update=OFF
if [ "${1:-}" = --update-symbols ]; then
    update=ON
    shift
fi
rev=${1:-HEAD}
jobs=$(ky_jobs)
ky_for_release
# shellcheck disable=SC2086
ky_need $KY_BUILD_PACKAGES $KY_PACKAGING_PACKAGES || exit 1
if [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ] && [ "$rev" = HEAD ]; then
    echo "note: packaging the committed HEAD; uncommitted changes are not in the packages"
fi
# A release without Qt 6 (Debian 11) builds the Qt 5 packages only.
profiles=
[ "$KY_QT_PRIMARY" = 6 ] || profiles=-Ppkg.kylocalserve.noqt6
fail() { echo "FAILED: $1"; exit 1; }
deb_of() { ls "$out/$1"_*.deb 2>/dev/null | head -n 1; }
debs() { ls "$out"/*.deb 2>/dev/null; }

# A symbols file as dpkg-gensymbols writes it, with the names demangled and tagged (c++) so that a
# reviewer can read it, each new symbol marked with the upstream release that brought it.
readable_symbols() {
    local soname=$1 pkg=$2 dev=$3 release=$4 line sym name base
    echo "$soname $pkg #MINVER#"
    echo "* Build-Depends-Package: $dev"
    while IFS= read -r line; do
        case $line in
        " _Z"*)
            sym=${line# }
            name=${sym%%@*}
            base=${sym#*@}
            base=${base%% *}
            printf ' (c++)"%s@%s" %s\n' "$(c++filt "$name")" "$base" "$release" ;;
        " (c++)"*) echo "$line" ;;
        esac
    done | LC_ALL=C sort -u
}

build() {
    rm -rf "$work" && mkdir -p "$src"
    echo "=== build the packages of $(git rev-parse --short "$rev") in $work"
    git archive --format=tar "$rev" | tar -x -C "$src" || fail "build (no sources for $rev)"
    cp -r "$src/packaging/debian" "$src/debian"
    local symbols_check=4
    [ "$update" = OFF ] || symbols_check=0
    if ! (cd "$src" && dpkg-checkbuilddeps $profiles && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" \
            KY_SYMBOLS_CHECK=$symbols_check dpkg-buildpackage -b -us -uc $profiles) >"$work/build.log" 2>&1; then
        tail -n 80 "$work/build.log"
        fail "build"
    fi
    rm -f "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo
    cp "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$work/build.log" "$out"/
    grep -E "dpkg-(gensymbols|shlibdeps): warning" "$work/build.log" | grep -v "found in none of the libraries" \
        | sort -u | head -n 20
    debs | sed 's/^/  /'
    if [ "$update" = ON ]; then
        local release flavour deb
        release=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version | sed -E 's/-[^-]*$//')
        for flavour in $KY_QT_MAJORS; do
            deb=$(deb_of "libkylocalserve-qt$flavour-0")
            [ -n "$deb" ] || continue
            dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./symbols \
                | readable_symbols "libkylocalserve-qt$flavour.so.0" "libkylocalserve-qt$flavour-0" \
                    "kylocalserve-qt$flavour-dev" "$release" >"$top/packaging/debian/libkylocalserve-qt$flavour-0.symbols"
            echo "wrote packaging/debian/libkylocalserve-qt$flavour-0.symbols"
        done
    fi
    echo "ok: built"
}


build
