#!/bin/sh
# SPDX-License-Identifier: MIT
# private-loopback.sh COMMAND [ARGS...]: runs COMMAND with a loopback of its own (a private network
# namespace), so that a test that needs the fixed port range has all of it, whatever else on the machine
# (a running client, scripts/run.sh, another test run) holds ports of it. Every script and test that
# needs the range runs through this one helper. In order of preference:
#   root                         unshare
#   a user                       unshare --map-root-user, where unprivileged user namespaces are allowed
#   a user with password-less sudo   sudo -n unshare, then back to the user, with the user's environment
#                                (a chroot allows no user namespace)
# Where none of them works it says why and exits 77, which CTest counts as skipped.
# With --pid, COMMAND also gets a process namespace of its own: when it ends, or the helper is ended
# however it is, the kernel ends everything started in there (browsers and hosts included), and nothing
# can outlive it on the machine's loopback. Without it COMMAND replaces the helper, so that whoever
# started the helper (CTest ending a test that timed out) holds COMMAND itself. A chroot's root is no
# mount point, so there the process namespace cannot have a /proc of its own, and the sanitizers'
# leak check, which reads /proc by its own process id, would fail: the tests do without it.
set -u
own_pids=0
if [ "${1:-}" = --pid ]; then
    own_pids=1
    shift
fi
[ $# -ge 1 ] || { echo "usage: $0 [--pid] COMMAND [ARGS...]" >&2; exit 2; }

skip() {
    echo "SKIPPED: this test needs the whole port range 10301-11300 on a loopback of its own, and $1." >&2
    echo "SKIPPED: run it as root, or where 'unshare -rn true' works, or with password-less sudo." >&2
    exit 77
}

command -v unshare >/dev/null 2>&1 || skip "unshare (util-linux) is missing"
command -v ip >/dev/null 2>&1 || skip "'ip' is missing (install iproute2)"

pdeath=
# shellcheck disable=SC2016
inner='ip link set lo up && exec "$@"'
candidates="--net"
if [ $own_pids = 1 ]; then
    # unshare ends with whoever started it, even one killed outright, and its namespaces with it.
    setpriv --pdeathsig KILL true 2>/dev/null && pdeath="setpriv --pdeathsig KILL"
    # COMMAND runs as a child of the namespace's first process, not as that process itself: the first
    # process of a namespace ignores the signals it has no handler for.
    # shellcheck disable=SC2016
    inner='ip link set lo up && "$@"'
    # Without a /proc of its own (a chroot) only tools like ps miss it.
    candidates="--net:--pid:--fork:--kill-child:--mount-proc --net:--pid:--fork:--kill-child"
fi

# can UNSHARE_OPTIONS [PREFIX...]: whether PREFIX unshare UNSHARE_OPTIONS can make the namespaces; sets
# $spaces to them.
can() {
    options=$1
    shift
    for spaces in $candidates; do
        spaces=$(echo "$spaces" | tr : ' ')
        # shellcheck disable=SC2086
        "$@" unshare $options $spaces sh -c 'ip link set lo up' 2>/dev/null && return 0
    done
    return 1
}

if [ "$(id -u)" = 0 ]; then
    # shellcheck disable=SC2086
    can "" && exec $pdeath unshare $spaces sh -c "$inner" sh "$@"
    skip "'unshare -n' is refused here (a container without CAP_SYS_ADMIN?)"
fi

if can --map-root-user; then
    # shellcheck disable=SC2086
    exec $pdeath unshare --map-root-user $spaces sh -c "$inner" sh "$@"
fi

# Inside a chroot, or where user namespaces are off, only root can make the namespaces. The command
# itself runs as the user again, with the user's environment (sudo would reset PATH).
if command -v sudo >/dev/null 2>&1 && command -v setpriv >/dev/null 2>&1 && can "" sudo -n -E; then
    # shellcheck disable=SC2016,SC2086
    exec $pdeath sudo -n -E env PATH="$PATH" unshare $spaces sh -c \
        'ip link set lo up && uid=$1 gid=$2 && shift 2 && exec setpriv --reuid "$uid" --regid "$gid" --init-groups -- "$@"' \
        sh "$(id -u)" "$(id -g)" "$@"
fi

skip "neither 'unshare -rn' (user namespaces are not allowed here) nor password-less sudo is available"
