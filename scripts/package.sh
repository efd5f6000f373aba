#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages of both Qt flavours from the committed sources, in a scratch copy that shares
# nothing with the developer's build dirs, and checks them: each runtime package is named after its
# library's SONAME and exports only the host-facing classes, lintian finds no error, all the packages
# (runtime, -dev and debug symbols of both) install together into one throw-away root, and the outside host project builds against each installed
# -dev package and answers a request.
#
#   bash scripts/package.sh [--update-symbols] [REV]     REV: the commit to package, HEAD by default
#
# The symbols files in packaging/debian fail the build when the library's exports change; after a
# deliberate change, --update-symbols rewrites them in the working tree from the built libraries (review
# the diff: a removed symbol also needs a new SOVERSION).
# The packages, the build log and lintian's report are left in build/packages/. Nothing is installed on
# the machine except missing build tools: the install check uses a root of its own whose dpkg database
# starts as a copy of the machine's, so dependencies are judged against what the machine has, a file
# claimed by two packages is refused by dpkg itself, and the whole root is deleted at the end.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
ky_for_release

update_symbols=0
if [ "${1:-}" = --update-symbols ]; then
    update_symbols=1
    shift
fi
rev=${1:-HEAD}
jobs=${KY_JOBS:-$(nproc)}
out=build/packages
read -ra flavours <<<"$KY_QT_MAJORS"
# A release without Qt 6 (Debian 11) builds the Qt 5 packages only.
profiles=
[ "$KY_QT_PRIMARY" = 6 ] || profiles=-Ppkg.kylocalserve.noqt6

ky_need $KY_BUILD_PACKAGES $KY_PACKAGING_PACKAGES iproute2 python3

# Each check is a test case of a JUnit file (KY_JUNIT, default build/packages.junit.xml), which
# scripts/test.sh counts.
. tests/support/junit.sh
ky_junit_start "${KY_JUNIT:-$PWD/build/packages.junit.xml}" packages
pass() { echo "ok: $1"; ky_case "$1" pass; }
fail() { echo "FAILED: $1"; ky_case "$1" fail; }
summary() {
    echo
    ky_junit_end
    local rc=$?
    python3 tests/support/count-results.py --line packages "$ky_junit_file"
    return $rc
}

work=$(mktemp -d "${TMPDIR:-/tmp}/kylocalserve-package.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
src=$work/kylocalserve
root=$work/root
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

# Ports of the range may be taken on this machine: each run of a host gets a loopback of its own (the
# helper exits 77 where there is none).
private_net() { sh tests/support/private-loopback.sh "$@"; }

# --- build -----------------------------------------------------------------------------------------------
if [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ] && [ "$rev" = HEAD ]; then
    echo "note: packaging the committed HEAD; uncommitted changes are not in the packages"
fi
echo "=== build the packages of $(git rev-parse --short "$rev") in $work"
mkdir -p "$src"
if ! git archive --format=tar "$rev" | tar -x -C "$src"; then
    fail "build (no sources for $rev)"; summary; exit
fi
cp -r "$src/packaging/debian" "$src/debian"
symbols_check=4
[ $update_symbols = 0 ] || symbols_check=0
if (cd "$src" && dpkg-checkbuilddeps $profiles && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" \
        KY_SYMBOLS_CHECK=$symbols_check dpkg-buildpackage -b -us -uc $profiles) >"$work/build.log" 2>&1; then
    pass "build"
else
    tail -n 80 "$work/build.log"
    fail "build"; summary; exit
fi
rm -rf "$out" && mkdir -p "$out"
cp "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$work/build.log" "$out"/
grep -E "dpkg-(gensymbols|shlibdeps): warning" "$work/build.log" | grep -v "found in none of the libraries" \
    | sort -u | head -n 20
debs=("$out"/*.deb)
printf '  %s\n' "${debs[@]}"

deb_of() { ls "$out/$1"_*.deb 2>/dev/null | head -n 1; }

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
if [ $update_symbols = 1 ]; then
    release=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version | sed -E 's/-[^-]*$//')
    for q in "${flavours[@]}"; do
        deb=$(deb_of "libkylocalserve-qt$q-0")
        [ -n "$deb" ] || continue
        dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./symbols \
            | readable_symbols "libkylocalserve-qt$q.so.0" "libkylocalserve-qt$q-0" "kylocalserve-qt$q-dev" "$release" \
            >"packaging/debian/libkylocalserve-qt$q-0.symbols"
        echo "wrote packaging/debian/libkylocalserve-qt$q-0.symbols"
    done
fi

# --- names and exported symbols --------------------------------------------------------------------------
# SONAME libNAME.so.N gives the package libNAMEN, or libNAME-N when NAME ends in a digit.
package_for_soname() {
    local name=${1%%.so.*} abi=${1##*.so.}
    case $name in *[0-9]) echo "$name-$abi" ;; *) echo "$name$abi" ;; esac
}
# The host reaches the library through these classes only; anything else exported could clash with a
# same-named symbol elsewhere in the host's process.
exported_ok='^((vtable|typeinfo|typeinfo name|VTT|construction vtable) for |(non-virtual|virtual) thunk to )?(HttpServer|QHttpResponse|kylocalserve)(::|$| )'
for q in "${flavours[@]}"; do
    runtime=$(deb_of "libkylocalserve-qt$q-0")
    dev=$(deb_of "kylocalserve-qt$q-dev")
    x=$work/x-qt$q
    if [ -z "$runtime" ] || [ -z "$dev" ]; then
        fail "Qt $q: names (runtime or -dev package missing)"; continue
    fi
    dpkg-deb -x "$runtime" "$x"
    lib=$(ls "$x/usr/lib/$multiarch"/libkylocalserve-qt$q.so.* 2>/dev/null | head -n 1)
    soname=$(objdump -p "$lib" 2>/dev/null | awk '$1 == "SONAME" { print $2 }')
    want=$(package_for_soname "$soname")
    if [ "$soname" = "libkylocalserve-qt$q.so.0" ] && [ "$(dpkg-deb -f "$runtime" Package)" = "$want" ] \
            && [ "$(dpkg-deb -f "$runtime" Multi-Arch)" = same ] && [ "$(dpkg-deb -f "$dev" Multi-Arch)" = same ]; then
        pass "Qt $q: $want carries $soname, both packages Multi-Arch: same"
    else
        fail "Qt $q: names (SONAME '$soname', package $(dpkg-deb -f "$runtime" Package), expected $want)"
    fi
    # kyLog and kyUtils are the host's: the library records no library for them and finds them in the
    # host's process. Anything else missing there would stop the library from loading at all.
    for_host=$(sed -n "s/^dpkg-shlibdeps: warning: symbol \([^ ]*\) used by .*libkylocalserve-qt$q.so.* found in none of the libraries$/\1/p" \
        "$work/build.log" | c++filt | LC_ALL=C sort -u)
    if [ -n "$for_host" ] && ! echo "$for_host" | grep -q -v -E '^(kyLog|kyUtils|kyPathWatch)::'; then
        pass "Qt $q: leaves only kyLog, kyUtils and kyPathWatch to the host ($(echo "$for_host" | wc -l) symbols)"
    else
        echo "$for_host" | sed 's/^/  left to the host: /'
        fail "Qt $q: symbols left to the host"
    fi
    # A (c++) line stands for every symbol that demangles to its name (a constructor's two, for instance).
    exported=$(nm -D --defined-only -C "$lib" | cut -d' ' -f3- | LC_ALL=C sort -u)
    listed=$(dpkg-deb --ctrl-tarfile "$runtime" | tar -xO ./symbols 2>/dev/null \
        | sed -n -e 's/^ (c++)"\(.*\)@Base" .*/\1/p' -e 's/^ \(_Z[^@]*\)@Base .*/\1/p' | c++filt | LC_ALL=C sort -u)
    stray=$(echo "$exported" | grep -v -E "$exported_ok")
    if [ -n "$exported" ] && [ -z "$stray" ] && [ "$listed" = "$exported" ]; then
        pass "Qt $q: exports $(echo "$exported" | wc -l) names, all of HttpServer, QHttpResponse and kylocalserve, all in the symbols file"
    else
        echo "$stray" | head -n 20 | sed 's/^/  stray export: /'
        diff <(echo "$listed") <(echo "$exported") | grep '^[<>]' | head -n 20 | sed 's/^/  symbols file vs library: /'
        fail "Qt $q: exported symbols"
    fi
done

# --- lintian ---------------------------------------------------------------------------------------------
echo "=== lintian"
lintian --fail-on error --display-info "$out"/*.changes >"$out/lintian.txt" 2>&1
lintian_rc=$?
sed 's/^/  /' "$out/lintian.txt"
if [ $lintian_rc = 0 ]; then
    pass "lintian: no error ($(grep -c '^W: ' "$out/lintian.txt") warnings, $(grep -c '^I: ' "$out/lintian.txt") infos)"
else
    fail "lintian"
fi

# --- both flavours into one root -------------------------------------------------------------------------
echo "=== install all packages into $root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log"
cp /var/lib/dpkg/status "$root/var/lib/dpkg/status"
touch "$root/var/lib/dpkg/available"
# The machine's file lists, so that dpkg checks our files against every installed package's.
cp /var/lib/dpkg/info/*.list "$root/var/lib/dpkg/info/"
dpkg_root=(dpkg --root="$root")
[ "$(id -u)" = 0 ] || dpkg_root+=(--force-not-root)
if "${dpkg_root[@]}" -i "${debs[@]}" >"$work/install.log" 2>&1; then
    mixed=""
    for deb in "${debs[@]}"; do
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
    if [ -z "$mixed" ]; then
        pass "all ${#debs[@]} packages installed together, every file named after its Qt major"
    else
        fail "install together:$mixed"
    fi
    mapfile -t pkgs < <(for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Package; done)
    if "${dpkg_root[@]}" --purge "${pkgs[@]}" >>"$work/install.log" 2>&1 \
            && { [ ! -d "$root/usr" ] || [ -z "$(find "$root/usr" -name '*kylocalserve*' -print -quit)" ]; }; then
        pass "all packages purged again, nothing of theirs left"
    else
        cat "$work/install.log"
        fail "purge"
    fi
    # The outside hosts build against the packages as installed.
    "${dpkg_root[@]}" -i "${debs[@]}" >>"$work/install.log" 2>&1 || fail "reinstall after purge"
else
    cat "$work/install.log"
    fail "install together"
fi

# --- pkg-config from the installed root ------------------------------------------------------------------
# The root is a tree unpacked somewhere else than /: the .pc file must point into it, and its flags must
# compile a host's file that includes the library's header.
for q in "${flavours[@]}"; do
    name="Qt $q: pkg-config kylocalserve-qt$q from the unpacked root"
    echo "=== $name"
    pc=(env PKG_CONFIG_PATH="$root/usr/lib/$multiarch/pkgconfig" pkg-config)
    inc=$(realpath -m "$("${pc[@]}" --variable=includedir "kylocalserve-qt$q")")
    libdir=$(realpath -m "$("${pc[@]}" --variable=libdir "kylocalserve-qt$q")")
    # shellcheck disable=SC2046 # the flags are words
    if [ "$inc" = "$root/usr/include/kylocalserve-qt$q" ] && [ "$libdir" = "$root/usr/lib/$multiarch" ] \
            && printf '#include <httpserver.h>\nint main() { return &HttpServer::getInstance() ? 0 : 1; }\n' \
                | c++ -std=c++17 -fPIC $("${pc[@]}" --cflags "kylocalserve-qt$q") -x c++ -c -o "$work/pkgconfig-qt$q.o" - \
                    >"$work/pkgconfig-qt$q.log" 2>&1; then
        pass "$name"
    else
        echo "  includedir $inc, libdir $libdir"
        sed 's/^/  /' "$work/pkgconfig-qt$q.log" 2>/dev/null | head -n 20
        fail "$name"
    fi
done

# --- the outside host against each -dev package ----------------------------------------------------------
for q in "${flavours[@]}"; do
    name="Qt $q: outside host against kylocalserve-qt$q-dev"
    echo "=== $name"
    b=$work/outsidehost-qt$q
    if ! [ -f "$src/tests/outsidehost/CMakeLists.txt" ]; then
        fail "$name (no tests/outsidehost)"; continue
    fi
    if ! cmake -S "$src/tests/outsidehost" -B "$b" -G Ninja -DKYLOCALSERVE_PACKAGE="kylocalserve-qt$q" \
            -DCMAKE_PREFIX_PATH="$root/usr" >"$b.log" 2>&1 || ! cmake --build "$b" -j "$jobs" >>"$b.log" 2>&1; then
        tail -n 40 "$b.log"; fail "$name (build)"; continue
    fi
    found=$(sed -n "s/^kylocalserve-qt${q}_DIR:PATH=//p" "$b/CMakeCache.txt")
    if [ "$found" != "$root/usr/lib/$multiarch/cmake/kylocalserve-qt$q" ]; then
        fail "$name (found the package in '$found', not in the installed root)"; continue
    fi
    exe=$(find "$b" -maxdepth 1 -type f -perm -u+x -name 'outsidehost*' | head -n 1)
    if [ -z "$exe" ]; then
        fail "$name (no outsidehost executable in $b)"; continue
    fi
    # CMake's run path for the imported library points into the root: no LD_LIBRARY_PATH needed.
    loaded=$(ldd "$exe" | awk "/libkylocalserve-qt$q/ { print \$3 }")
    if [ "$loaded" != "$root/usr/lib/$multiarch/libkylocalserve-qt$q.so.0" ]; then
        fail "$name (loads '$loaded', not the packaged library)"; continue
    fi
    # The time-out only ends a hung run; a passing one takes seconds.
    private_net timeout -k 10 300 "$exe" >"$b.run.log" 2>&1
    rc=$?
    if [ $rc = 0 ]; then
        tail -n 20 "$b.run.log" | sed 's/^/  /'
        pass "$name"
    elif [ $rc = 77 ]; then
        sed 's/^/  /' "$b.run.log"
        echo "skipped: $name (built, not run)"
        ky_case "$name" skip "built, not run: no private loopback here"
    else
        tail -n 40 "$b.run.log"
        fail "$name (run)"
    fi

    # A host whose kyUtils the library would misread is stopped while it builds, saying why.
    name="Qt $q: a host with a virtual kyUtils refused by kylocalserve-qt$q-dev"
    echo "=== $name"
    b=$work/outsidehost-virtual-qt$q
    if cmake -S "$src/tests/outsidehost" -B "$b" -G Ninja -DKYLOCALSERVE_PACKAGE="kylocalserve-qt$q" \
            -DOUTSIDEHOST_SHAPE=virtual -DCMAKE_PREFIX_PATH="$root/usr" >"$b.log" 2>&1 \
            && ! cmake --build "$b" -j "$jobs" --target outsidehost >>"$b.log" 2>&1 \
            && grep -q "kylocalserve: the host's kyUtils has virtual functions" "$b.log"; then
        pass "$name"
    else
        tail -n 40 "$b.log"; fail "$name"
    fi
done

summary
