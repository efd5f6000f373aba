# SPDX-License-Identifier: MIT
# scripts/test.sh counts each part through tests/part.cmake: here, real runs of it on this CMake, on
# projects of a few tests each. A run that ran no test must never read as a pass, nor a test CTest left
# unrun as anything but a failure.
#   cmake -DCTEST=<ctest> -DWORK_DIR=<dir> -P parts.cmake
cmake_minimum_required(VERSION 3.16)
get_filename_component(part "${CMAKE_CURRENT_LIST_DIR}/../part.cmake" ABSOLUTE)
file(REMOVE_RECURSE "${WORK_DIR}")

# name | add_test lines | the result it must give
set(case_1 "no test at all" "" "failed no test ran (a record of no test in ")
set(case_2 "pass, fail and a skip by exit code" [[
add_test(NAME passes COMMAND ${CMAKE_COMMAND} -E true)
add_test(NAME fails COMMAND ${CMAKE_COMMAND} -E false)
add_test(NAME skips COMMAND sh -c "exit 77")
set_tests_properties(skips PROPERTIES SKIP_RETURN_CODE 77)
]] "counted 1 1 1\nfails")
set(case_3 "a skip by its output" [[
add_test(NAME says_skipped COMMAND ${CMAKE_COMMAND} -E echo "not here: skipped")
set_tests_properties(says_skipped PROPERTIES SKIP_REGULAR_EXPRESSION "skipped")
]] "counted 0 0 1")
set(case_4 "a test left unrun by its failed fixture" [[
add_test(NAME setup COMMAND ${CMAKE_COMMAND} -E false)
set_tests_properties(setup PROPERTIES FIXTURES_SETUP installed)
add_test(NAME needs_setup COMMAND ${CMAKE_COMMAND} -E true)
set_tests_properties(needs_setup PROPERTIES FIXTURES_REQUIRED installed)
]] "counted 0 2 0\nsetup\nneeds_setup")
set(case_5 "a test whose program is missing" [[
add_test(NAME missing COMMAND /nonexistent/program)
]] "counted 0 1 0\nmissing")
set(case_6 "a test whose output looks like a record" [[
add_test(NAME echoes COMMAND ${CMAKE_COMMAND} -E echo "<Test Status=\"failed\">")
]] "counted 1 0 0")
set(case_7 "a project that does not configure" "message(FATAL_ERROR broken)" "failed build")

set(wrong "")
foreach(i RANGE 1 7)
    list(GET case_${i} 0 name)
    list(GET case_${i} 1 tests)
    list(GET case_${i} 2 expected)
    set(src "${WORK_DIR}/${i}")
    file(WRITE "${src}/CMakeLists.txt"
        "cmake_minimum_required(VERSION 3.16)\nproject(t NONE)\nenable_testing()\n${tests}")
    execute_process(COMMAND "${CTEST}" -S "${part}" "-DKY_NAME=case ${i}" "-DKY_SOURCE=${src}"
            "-DKY_BUILD=${src}/build" "-DKY_RESULT=${src}/result" -DKY_JOBS=1
        OUTPUT_VARIABLE out ERROR_VARIABLE out)
    file(READ "${src}/result" result)
    string(STRIP "${result}" result)
    string(REPLACE "\\n" "\n" expected "${expected}")
    string(FIND "${result}" "${expected}" at)
    if(NOT at EQUAL 0)
        string(APPEND wrong "${name}: '${result}', not '${expected}'\n${out}\n")
    endif()
endforeach()
# A record another run of CTest left (the Windows parts'), counted alone, as it was.
execute_process(COMMAND "${CTEST}" -S "${part}" "-DKY_NAME=case 2 again" "-DKY_BUILD=${WORK_DIR}/2/build"
        -DKY_COUNT_ONLY=ON "-DKY_RESULT=${WORK_DIR}/again" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(READ "${WORK_DIR}/again" result)
if(NOT rc EQUAL 0 OR NOT result STREQUAL "counted 1 1 1\nfails\n")
    string(APPEND wrong "a record counted alone (${rc}): '${result}'\n${out}\n")
endif()
if(wrong)
    message(FATAL_ERROR "${wrong}")
endif()
message(STATUS "8 runs counted as they ran")
