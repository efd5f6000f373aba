# SPDX-License-Identifier: MIT
# Sourced by a script whose checks are not a test runner's: each check becomes a test case of a JUnit
# file, which scripts/test.sh counts like any runner's record (tests/support/count-results.py).
#   ky_junit_start FILE SUITE     ky_case NAME pass|fail|skip [MESSAGE]     ky_junit_end
# The file is written whole by ky_junit_end: a script that dies half-way leaves none, and so no pass.
# ky_junit_end fails when a check failed.

ky_xml() { # escapes text for an attribute (one line)
    printf '%s' "$1" | tr '\n' ' ' | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g'
}

ky_junit_start() {
    ky_junit_file=$1
    ky_junit_suite=$2
    ky_junit_cases=$(mktemp "${TMPDIR:-/tmp}/ky_junit.XXXXXX")
    ky_junit_failed=0
    rm -f "$ky_junit_file"
}

ky_case() {
    local name message
    name=$(ky_xml "$1")
    message=$(ky_xml "${3:-}")
    case $2 in
    pass) printf '  <testcase name="%s"/>\n' "$name" ;;
    fail) printf '  <testcase name="%s"><failure message="%s"/></testcase>\n' "$name" "$message"
        ky_junit_failed=1 ;;
    skip) printf '  <testcase name="%s"><skipped message="%s"/></testcase>\n' "$name" "$message" ;;
    esac >>"$ky_junit_cases"
}

ky_junit_end() {
    mkdir -p "$(dirname "$ky_junit_file")"
    { printf '<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="%s">\n' "$(ky_xml "$ky_junit_suite")"
      cat "$ky_junit_cases"
      printf '</testsuite>\n'; } >"$ky_junit_file.part" && mv "$ky_junit_file.part" "$ky_junit_file"
    rm -f "$ky_junit_cases"
    [ "$ky_junit_failed" = 0 ]
}
