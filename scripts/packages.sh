# Sourced by the project's scripts: installs Debian packages that are missing, nothing else.
ky_as_root() {
    if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

ky_updated=0
ky_need() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    [ ${#missing[@]} = 0 ] && return 0
    echo "installing: ${missing[*]}" >&2
    if [ $ky_updated = 0 ]; then
        ky_as_root apt-get update -q >&2
        ky_updated=1
    fi
    DEBIAN_FRONTEND=noninteractive ky_as_root apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
}

# What building the library and its tests needs, for Qt 6 and Qt 5.15.
KY_BUILD_PACKAGES="ca-certificates cmake ninja-build g++ pkg-config qt6-base-dev qtbase5-dev libhttp-parser-dev"

# The test of a host that uses Qt 6's own HTTP server module next to the library. Debian 12's
# qt6-httpserver-dev does not pull in qt6-websockets-dev, without which its CMake package is not found.
KY_BUILD_PACKAGES="$KY_BUILD_PACKAGES qt6-httpserver-dev qt6-websockets-dev"
