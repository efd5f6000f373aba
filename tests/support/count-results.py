#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Counts one test run from CTest's own record: its Test.xml (`ctest -T Test`, every CMake we support
writes it; a build folder stands for its last one).

    count-results.py FILE            prints "PASSED FAILED SKIPPED", then each failed test's name
    count-results.py --line NAME FILE  prints "NAME: N passed, M failed[, K skipped]"

A test CTest did not run for another reason than a skip (a failed fixture, a missing program) counts
as failed, as CTest's own summary counts it. Exits 2 when the file is missing, unreadable or holds no
test at all: a run that ran nothing has not passed.
"""
import os
import sys
import xml.etree.ElementTree as ET


def ctest_results(root):
    for test in root.iter("Test"):
        status = test.get("Status")
        if status is None:  # the list of names at the top of Test.xml
            continue
        name = test.findtext("Name", "?")
        completion = ""
        for measurement in test.iter("NamedMeasurement"):
            if measurement.get("name") == "Completion Status":
                completion = measurement.findtext("Value", "")
        if status == "passed":
            yield name, "passed"
        elif status == "notrun" and completion.startswith("SKIP_"):
            yield name, "skipped"
        else:
            yield name, "failed"


def record_of(path):
    """A build folder stands for the Test.xml of its last `ctest -T Test`."""
    tag = os.path.join(path, "Testing", "TAG")
    if os.path.isdir(path) and os.path.exists(tag):
        with open(tag) as f:
            return os.path.join(path, "Testing", f.readline().strip(), "Test.xml")
    return path


def count(path):
    root = ET.parse(record_of(path)).getroot()
    results = list(ctest_results(root))
    if not results:
        raise ValueError("no test in " + path)
    totals = {kind: sum(1 for _, k in results if k == kind) for kind in ("passed", "failed", "skipped")}
    return totals, [name for name, kind in results if kind == "failed"]


def main(argv):
    line = None
    if len(argv) == 4 and argv[1] == "--line":
        line, path = argv[2], argv[3]
    elif len(argv) == 2:
        path = argv[1]
    else:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        totals, failed = count(path)
    except (OSError, ET.ParseError, ValueError) as e:
        print("count-results: %s" % e, file=sys.stderr)
        return 2
    if line is None:
        print(totals["passed"], totals["failed"], totals["skipped"])
        print("\n".join(failed))
    else:
        text = "%s: %d passed, %d failed" % (line, totals["passed"], totals["failed"])
        print(text + (", %d skipped" % totals["skipped"] if totals["skipped"] else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
