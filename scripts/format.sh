#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Lays out the library's C++ (library/, http/, server/, monitor/, host/) by .clang-format, in place.
#
#   bash scripts/format.sh           formats the files
#   bash scripts/format.sh --check   only says which files are not laid out so (exit 1); exit 77 when
#                                    this machine's clang-format is not the one the layout is made with
#
# clang-format lays out some lines differently from one major version to the next (11 on Debian 11, 14
# on 12, 19 on 13): the layout is clang-format 14's, and only that version may judge it.
set -euo pipefail
cd "$(dirname "$0")/.." || exit 1
made_with=14
check=0
[ "${1:-}" = --check ] && check=1

tool=
for candidate in clang-format-$made_with clang-format; do
    if command -v "$candidate" >/dev/null &&
        "$candidate" --version | grep -q -E "version $made_with\."; then
        tool=$candidate
        break
    fi
done
if [ -z "$tool" ]; then
    found=$(clang-format --version 2>/dev/null | sed -n 's/.*version \([0-9.]*\).*/\1/p')
    why="the layout is clang-format $made_with's; this machine has ${found:-none} (Debian 12 has $made_with)"
    if [ $check = 1 ]; then
        echo "SKIPPED: $why"
        exit 77
    fi
    echo "format: $why" >&2
    exit 1
fi

mapfile -t files < <(find library http server monitor host -type f \( -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort)
[ ${#files[@]} -gt 0 ] || { echo "format: no sources found" >&2; exit 1; }
if [ $check = 1 ]; then
    # --dry-run names each line it would change; --Werror makes that a failure.
    "$tool" --dry-run --Werror "${files[@]}"
    echo "${#files[@]} files laid out by $tool"
else
    "$tool" -i "${files[@]}"
fi
