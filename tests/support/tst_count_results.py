#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""scripts/test.sh counts each part from CTest's record: here, the records of real runs on this CMake,
counted as test.sh counts them. A run that ran no test must
never read as a pass, nor a test that CTest left unrun as anything but a failure.

    tst_count_results.py CMAKE CTEST GENERATOR
"""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
COUNT = os.path.join(HERE, "count-results.py")
CMAKE, CTEST, GENERATOR = sys.argv[1:4]

# name | add_test lines | (passed, failed, skipped), or None where the record must be refused
CTEST_CASES = [
    ("no test at all", "", None),
    ("pass, fail and a skip by exit code", """
add_test(NAME passes COMMAND ${CMAKE_COMMAND} -E true)
add_test(NAME fails COMMAND ${CMAKE_COMMAND} -E false)
add_test(NAME skips COMMAND sh -c "exit 77")
set_tests_properties(skips PROPERTIES SKIP_RETURN_CODE 77)
""", (1, 1, 1)),
    ("a skip by its output", """
add_test(NAME says_skipped COMMAND ${CMAKE_COMMAND} -E echo "not here: skipped")
set_tests_properties(says_skipped PROPERTIES SKIP_REGULAR_EXPRESSION "skipped")
""", (0, 0, 1)),
    ("a test left unrun by its failed fixture", """
add_test(NAME setup COMMAND ${CMAKE_COMMAND} -E false)
set_tests_properties(setup PROPERTIES FIXTURES_SETUP installed)
add_test(NAME needs_setup COMMAND ${CMAKE_COMMAND} -E true)
set_tests_properties(needs_setup PROPERTIES FIXTURES_REQUIRED installed)
""", (0, 2, 0)),
    ("a test whose program is missing", """
add_test(NAME missing COMMAND /nonexistent/program)
""", (0, 1, 0)),
]


def count(record):
    done = subprocess.run([sys.executable, COUNT, record], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True)
    if done.returncode != 0:
        return None
    return tuple(int(n) for n in done.stdout.splitlines()[0].split())


class CountResults(unittest.TestCase):
    def test_ctest_records(self):
        for name, tests, expected in CTEST_CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                with open(os.path.join(work, "CMakeLists.txt"), "w") as f:
                    f.write("cmake_minimum_required(VERSION 3.16)\nproject(t NONE)\nenable_testing()\n" + tests)
                build = os.path.join(work, "build")
                subprocess.run([CMAKE, "-S", work, "-B", build, "-G", GENERATOR], check=True,
                               stdout=subprocess.DEVNULL)
                subprocess.run([CTEST, "-T", "Test"], cwd=build, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
                # The build folder, as scripts/test.sh names it: its last Test.xml is counted.
                self.assertEqual(count(build), expected)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
