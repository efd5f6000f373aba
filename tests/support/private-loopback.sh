#!/bin/sh
# SPDX-License-Identifier: MIT
# private-loopback.sh COMMAND [ARGS...]: runs COMMAND with a loopback of its own (a private network
# namespace), so that a test that needs the fixed port range has all of it, whatever else on the machine
# (a running client, scripts/run.sh, another test run) holds ports of it. In order of preference:
#   root                         unshare -n
#   a user                       unshare -rn, where unprivileged user namespaces are allowed
#   a user with password-less sudo   sudo -n unshare -n, then back to the user before COMMAND runs
# Where none of them works it says why and exits 77, which CTest counts as skipped.
# The namespace ends with COMMAND: nothing started in it can outlive it on the machine's loopback.
set -u
[ $# -ge 1 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }

skip() {
    echo "SKIPPED: this test needs the whole port range 10301-11300 on a loopback of its own, and $1." >&2
    echo "SKIPPED: run it as root, or where 'unshare -rn true' works, or with password-less sudo." >&2
    exit 77
}

command -v unshare >/dev/null 2>&1 || skip "unshare (util-linux) is missing"
command -v ip >/dev/null 2>&1 || skip "'ip' is missing (install iproute2)"

# shellcheck disable=SC2016
inner='ip link set lo up && exec "$@"'

if [ "$(id -u)" = 0 ]; then
    unshare -n true 2>/dev/null && exec unshare -n sh -c "$inner" sh "$@"
    skip "'unshare -n' is refused here (a container without CAP_SYS_ADMIN?)"
fi

if unshare -rn sh -c 'ip link set lo up' 2>/dev/null; then
    exec unshare -rn sh -c "$inner" sh "$@"
fi

# Inside a chroot, or where user namespaces are off, only root can make the namespace. The test itself
# runs as the user again, with the user's environment.
if command -v sudo >/dev/null 2>&1 && command -v setpriv >/dev/null 2>&1 &&
        sudo -n -E unshare -n true 2>/dev/null; then
    # shellcheck disable=SC2016
    exec sudo -n -E unshare -n sh -c \
        'ip link set lo up && uid=$1 gid=$2 && shift 2 && exec setpriv --reuid "$uid" --regid "$gid" --init-groups -- "$@"' \
        sh "$(id -u)" "$(id -g)" "$@"
fi

skip "neither 'unshare -rn' (user namespaces are not allowed here) nor password-less sudo is available"
