#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages of both Qt flavours from the committed sources, in a scratch copy that shares
# nothing with the developer's build dirs, and checks them: each runtime package is named after its
# library's SONAME and exports only the host-facing classes, lintian finds no error, all the packages
# (runtime, -dev and debug symbols of both) install together into one throw-away root, and the outside
# host project builds against each installed -dev package and answers a request.
#
#   bash scripts/package.sh [--update-symbols] [REV]     REV: the commit to package, HEAD by default
#
# Each check is a CTest test of tests/package/debian, configured in build/packages/ctest and run there
# (its record is CTest's own); a check is one step of this script:
#   bash scripts/package.sh --step STEP [QT_MAJOR]       build, names, exports, lintian, install,
#                                                        pkgconfig, outsidehost, refused, clean
# The symbols files in packaging/debian fail the build when the library's exports change; after a
# deliberate change, --update-symbols rewrites them in the working tree from the built libraries (review
# the diff: a removed symbol also needs a new SOVERSION).
# The packages, the build log and lintian's report are left in build/packages/. Nothing is installed on
# the machine except missing build tools: the install check uses a root of its own whose dpkg database
# starts as a copy of the machine's, so dependencies are judged against what the machine has, a file
# claimed by two packages is refused by dpkg itself, and the root is deleted at the end.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
top=$PWD
. scripts/packages.sh
. scripts/build.sh

# KY_PACKAGES_OUT: the folder of the packages to check (the release check points it at a release's).
out=${KY_PACKAGES_OUT:-$top/build/packages}
# Fixed, so that each step finds what the build step left.
work=$out/work
src=$work/kylocalserve
root=$work/root
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null)

# --- the hand-over: the checks as CTest tests --------------------------------------------------------------
if [ "${1:-}" != --step ]; then
    update_symbols=OFF
    if [ "${1:-}" = --update-symbols ]; then
        update_symbols=ON
        shift
    fi
    ky_for_release
    # shellcheck disable=SC2086
    ky_need $KY_BUILD_PACKAGES $KY_PACKAGING_PACKAGES iproute2 python3 || exit 1
    if [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ] && [ "${1:-HEAD}" = HEAD ]; then
        echo "note: packaging the committed HEAD; uncommitted changes are not in the packages"
    fi
    KY_SOURCE=tests/package/debian ky_build "$out/ctest" -- -DSCRIPT="$top/scripts/package.sh" \
        -DREV="${1:-HEAD}" -DUPDATE_SYMBOLS=$update_symbols "-DFLAVOURS=${KY_QT_MAJORS// /;}" || exit 1
    rm -rf "$out/ctest/Testing"
    (cd "$out/ctest" && ctest -T Test --no-tests=error --output-on-failure 2>&1) | ky_ctest_lines
    exit "${PIPESTATUS[0]}"
fi

step=${2:-}
q=${3:-}
jobs=$(ky_jobs)
ky_for_release
# A release without Qt 6 (Debian 11) builds the Qt 5 packages only.
profiles=
[ "$KY_QT_PRIMARY" = 6 ] || profiles=-Ppkg.kylocalserve.noqt6
pass() { echo "ok: $1"; exit 0; }
fail() { echo "FAILED: $1"; exit 1; }
deb_of() { ls "$out/$1"_*.deb 2>/dev/null | head -n 1; }
debs() { ls "$out"/*.deb 2>/dev/null; }
# Ports of the range may be taken on this machine: each run of a host gets a loopback of its own (the
# helper exits 77 where there is none).
private_net() { sh tests/support/private-loopback.sh "$@"; }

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

step_build() { # REV UPDATE_SYMBOLS(ON|OFF)
    local rev=${1:-HEAD} update=${2:-OFF}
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
    pass build
}

# The runtime package of flavour $q, unpacked; prints the library's path.
unpacked_library() {
    local runtime x=$work/x-qt$q
    runtime=$(deb_of "libkylocalserve-qt$q-0")
    [ -n "$runtime" ] || return 1
    rm -rf "$x" && dpkg-deb -x "$runtime" "$x"
    ls "$x/usr/lib/$multiarch/libkylocalserve-qt$q".so.* 2>/dev/null | head -n 1
}

# SONAME libNAME.so.N gives the package libNAMEN, or libNAME-N when NAME ends in a digit.
package_for_soname() {
    local name=${1%%.so.*} abi=${1##*.so.}
    case $name in *[0-9]) echo "$name-$abi" ;; *) echo "$name$abi" ;; esac
}

step_names() {
    local runtime dev lib soname want for_host
    runtime=$(deb_of "libkylocalserve-qt$q-0")
    dev=$(deb_of "kylocalserve-qt$q-dev")
    [ -n "$runtime" ] && [ -n "$dev" ] || fail "Qt $q: names (runtime or -dev package missing)"
    lib=$(unpacked_library)
    soname=$(objdump -p "$lib" 2>/dev/null | awk '$1 == "SONAME" { print $2 }')
    want=$(package_for_soname "$soname")
    if [ "$soname" != "libkylocalserve-qt$q.so.0" ] || [ "$(dpkg-deb -f "$runtime" Package)" != "$want" ] \
            || [ "$(dpkg-deb -f "$runtime" Multi-Arch)" != same ] || [ "$(dpkg-deb -f "$dev" Multi-Arch)" != same ]; then
        fail "Qt $q: names (SONAME '$soname', package $(dpkg-deb -f "$runtime" Package), expected $want)"
    fi
    echo "ok: Qt $q: $want carries $soname, both packages Multi-Arch: same"
    # kyLog and kyUtils are the host's: the library records no library for them and finds them in the
    # host's process. Anything else missing there would stop the library from loading at all.
    for_host=$(sed -n "s/^dpkg-shlibdeps: warning: symbol \([^ ]*\) used by .*libkylocalserve-qt$q.so.* found in none of the libraries$/\1/p" \
        "$out/build.log" | c++filt | LC_ALL=C sort -u)
    if [ -z "$for_host" ] || echo "$for_host" | grep -q -v -E '^(kyLog|kyUtils|kyPathWatch)::'; then
        echo "$for_host" | sed 's/^/  left to the host: /'
        fail "Qt $q: symbols left to the host"
    fi
    pass "Qt $q: leaves only kyLog, kyUtils and kyPathWatch to the host ($(echo "$for_host" | wc -l) symbols)"
}

step_exports() {
    local runtime lib exported listed
    runtime=$(deb_of "libkylocalserve-qt$q-0")
    lib=$(unpacked_library) || fail "Qt $q: exports (no runtime package)"
    # The same check as the build's own test of the library: only HttpServer, QHttpResponse and
    # kylocalserve, whatever the library's other classes are called.
    cmake -DLIBRARY="$lib" -DSOURCE_DIR="$src" -DNM=nm -P tests/package/exported_symbols.cmake ||
        fail "Qt $q: exported symbols"
    # A (c++) line stands for every symbol that demangles to its name (a constructor's two, for instance).
    exported=$(nm -D --defined-only -C "$lib" | cut -d' ' -f3- | LC_ALL=C sort -u)
    listed=$(dpkg-deb --ctrl-tarfile "$runtime" | tar -xO ./symbols 2>/dev/null \
        | sed -n -e 's/^ (c++)"\(.*\)@Base" .*/\1/p' -e 's/^ \(_Z[^@]*\)@Base .*/\1/p' | c++filt | LC_ALL=C sort -u)
    if [ "$listed" != "$exported" ]; then
        diff <(echo "$listed") <(echo "$exported") | grep '^[<>]' | head -n 20 | sed 's/^/  symbols file vs library: /'
        fail "Qt $q: the symbols file lists other names than the library exports"
    fi
    pass "Qt $q: exports $(echo "$exported" | wc -l) names, all in the symbols file"
}

step_lintian() {
    lintian --fail-on error --display-info "$out"/*.changes >"$out/lintian.txt" 2>&1
    local rc=$?
    sed 's/^/  /' "$out/lintian.txt"
    [ $rc = 0 ] || fail lintian
    pass "lintian: no error ($(grep -c '^W: ' "$out/lintian.txt") warnings, $(grep -c '^I: ' "$out/lintian.txt") infos)"
}

dpkg_root=(dpkg --root="$root")
[ "$(id -u)" = 0 ] || dpkg_root+=(--force-not-root)

step_install() {
    local debs_list mixed="" deb pkg state major f
    mapfile -t debs_list < <(debs)
    [ ${#debs_list[@]} -gt 0 ] || fail "install together (no packages)"
    echo "=== install all packages into $root"
    rm -rf "$root"
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log"
    cp /var/lib/dpkg/status "$root/var/lib/dpkg/status"
    touch "$root/var/lib/dpkg/available"
    # The machine's file lists, so that dpkg checks our files against every installed package's.
    cp /var/lib/dpkg/info/*.list "$root/var/lib/dpkg/info/"
    if ! "${dpkg_root[@]}" -i "${debs_list[@]}" >"$work/install.log" 2>&1; then
        cat "$work/install.log"
        fail "install together"
    fi
    for deb in "${debs_list[@]}"; do
        pkg=$(dpkg-deb -f "$deb" Package)
        state=$("${dpkg_root[@]}" -s "$pkg" 2>/dev/null | sed -n 's/^Status: //p')
        [ "$state" = "install ok installed" ] || mixed+=" $pkg:not-installed"
        # Everything a flavour installs carries its Qt major, so the other flavour can never collide.
        major=$(echo "$pkg" | sed -E 's/.*qt([0-9]).*/\1/')
        while read -r f; do
            [ -d "$root$f" ] && continue
            case $f in /usr/lib/debug/.build-id/*) continue ;; esac # unique to each binary
            case $f in *kylocalserve-qt$major*) ;; *) mixed+=" $f" ;; esac
        done < <("${dpkg_root[@]}" -L "$pkg")
    done
    [ -z "$mixed" ] || fail "install together:$mixed"
    echo "ok: all ${#debs_list[@]} packages installed together, every file named after its Qt major"
    local pkgs
    mapfile -t pkgs < <(for deb in "${debs_list[@]}"; do dpkg-deb -f "$deb" Package; done)
    if ! "${dpkg_root[@]}" --purge "${pkgs[@]}" >>"$work/install.log" 2>&1 \
            || { [ -d "$root/usr" ] && [ -n "$(find "$root/usr" -name '*kylocalserve*' -print -quit)" ]; }; then
        cat "$work/install.log"
        fail purge
    fi
    echo "ok: all packages purged again, nothing of theirs left"
    # The outside hosts build against the packages as installed.
    "${dpkg_root[@]}" -i "${debs_list[@]}" >>"$work/install.log" 2>&1 || fail "reinstall after purge"
    pass "installed again for the checks that build against them"
}

# The root is a tree unpacked somewhere else than /: the .pc file must point into it, and its flags must
# compile a host's file that includes the library's header.
step_pkgconfig() {
    local name="Qt $q: pkg-config kylocalserve-qt$q from the unpacked root" inc libdir
    local pc=(env PKG_CONFIG_PATH="$root/usr/lib/$multiarch/pkgconfig" pkg-config)
    inc=$(realpath -m "$("${pc[@]}" --variable=includedir "kylocalserve-qt$q")")
    libdir=$(realpath -m "$("${pc[@]}" --variable=libdir "kylocalserve-qt$q")")
    # shellcheck disable=SC2046 # the flags are words
    if [ "$inc" = "$root/usr/include/kylocalserve-qt$q" ] && [ "$libdir" = "$root/usr/lib/$multiarch" ] \
            && printf '#include <httpserver.h>\nint main() { return &HttpServer::getInstance() ? 0 : 1; }\n' \
                | c++ -std=c++17 -fPIC $("${pc[@]}" --cflags "kylocalserve-qt$q") -x c++ -c -o "$work/pkgconfig-qt$q.o" - \
                    >"$work/pkgconfig-qt$q.log" 2>&1; then
        pass "$name"
    fi
    echo "  includedir $inc, libdir $libdir"
    sed 's/^/  /' "$work/pkgconfig-qt$q.log" 2>/dev/null | head -n 20
    fail "$name"
}

step_outsidehost() {
    local name="Qt $q: outside host against kylocalserve-qt$q-dev" b=$work/outsidehost-qt$q found exe loaded rc
    [ -f "$src/tests/outsidehost/CMakeLists.txt" ] || fail "$name (no tests/outsidehost)"
    KY_SOURCE=$src/tests/outsidehost ky_build "$b" -- -DKYLOCALSERVE_PACKAGE="kylocalserve-qt$q" \
        -DCMAKE_PREFIX_PATH="$root/usr" || fail "$name (build)"
    found=$(sed -n "s/^kylocalserve-qt${q}_DIR:PATH=//p" "$b/CMakeCache.txt")
    [ "$found" = "$root/usr/lib/$multiarch/cmake/kylocalserve-qt$q" ] ||
        fail "$name (found the package in '$found', not in the installed root)"
    exe=$(find "$b" -maxdepth 1 -type f -perm -u+x -name 'outsidehost*' | head -n 1)
    [ -n "$exe" ] || fail "$name (no outsidehost executable in $b)"
    # CMake's run path for the imported library points into the root: no LD_LIBRARY_PATH needed.
    loaded=$(ldd "$exe" | awk "/libkylocalserve-qt$q/ { print \$3 }")
    [ "$loaded" = "$root/usr/lib/$multiarch/libkylocalserve-qt$q.so.0" ] ||
        fail "$name (loads '$loaded', not the packaged library)"
    # The time-out only ends a hung run; a passing one takes seconds.
    private_net timeout -k 10 300 "$exe" >"$b.run.log" 2>&1
    rc=$?
    case $rc in
    0) tail -n 20 "$b.run.log" | sed 's/^/  /'; pass "$name" ;;
    77) sed 's/^/  /' "$b.run.log"; echo "skipped: $name (built, not run: no private loopback here)"; exit 77 ;;
    *) tail -n 40 "$b.run.log"; fail "$name (run)" ;;
    esac
}

# A host whose kyUtils the library would misread is stopped while it builds, saying why.
step_refused() {
    local name="Qt $q: a host with a virtual kyUtils refused by kylocalserve-qt$q-dev" b=$work/outsidehost-virtual-qt$q
    if cmake -S "$src/tests/outsidehost" -B "$b" -G Ninja -DKYLOCALSERVE_PACKAGE="kylocalserve-qt$q" \
            -DOUTSIDEHOST_SHAPE=virtual -DCMAKE_PREFIX_PATH="$root/usr" >"$b.log" 2>&1 \
            && ! cmake --build "$b" -j "$jobs" --target outsidehost >>"$b.log" 2>&1 \
            && grep -q "kylocalserve: the host's kyUtils has virtual functions" "$b.log"; then
        pass "$name"
    fi
    tail -n 40 "$b.log"
    fail "$name"
}

step_clean() { rm -rf "$work"; pass "scratch folder removed"; }

case $step in
build) step_build "$3" "${4:-OFF}" ;;
names | exports | pkgconfig | outsidehost | refused)
    [ -n "$q" ] || { echo "usage: $0 --step $step QT_MAJOR" >&2; exit 2; }
    "step_$step" ;;
lintian | install | clean) "step_$step" ;;
*) echo "usage: $0 --step build|names|exports|lintian|install|pkgconfig|outsidehost|refused|clean [QT_MAJOR]" >&2; exit 2 ;;
esac
