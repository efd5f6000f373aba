# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the project's scripts: the one way they configure and build a folder.
#
#   ky_build DIR [--target T...] -- [CMAKE_ARGS...]
#
# Configures the project (or, with KY_SOURCE=DIR set, another CMake project) into DIR with Ninja, then
# builds it with ky_jobs jobs (scripts/packages.sh). The logs are DIR.configure.log and DIR.build.log;
# on failure their end is shown (the compiler's errors first) and it returns 1. The warnings of a build
# that passed are shown once each.
ky_build() {
    local dir=$1 ky_targets=()
    shift
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        [ "$1" = --target ] && shift
        ky_targets+=("$1")
        shift
    done
    [ "${1:-}" = -- ] && shift
    mkdir -p "$dir"
    if ! cmake -S "${KY_SOURCE:-.}" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1; then
        tail -n 40 "$dir.configure.log" >&2
        echo "ky_build: configure of $dir failed (log: $dir.configure.log)" >&2
        return 1
    fi
    local ky_command=(cmake --build "$dir" -j "$(ky_jobs)")
    [ ${#ky_targets[@]} = 0 ] || ky_command+=(--target "${ky_targets[@]}")
    if ! "${ky_command[@]}" >"$dir.build.log" 2>&1; then
        { grep -E 'error|FAILED' "$dir.build.log" | head -n 40; tail -n 20 "$dir.build.log"; } >&2
        echo "ky_build: build of $dir failed (log: $dir.build.log)" >&2
        return 1
    fi
    grep -E 'warning:' "$dir.build.log" | sort -u | head -n 20 >&2 || true
}
