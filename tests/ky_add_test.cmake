# SPDX-License-Identifier: MIT
# The one way a test is declared, in the suite (tests/), the fuzz build (fuzz/) and the Debian packages'
# project (tests/package/debian).
include_guard(GLOBAL)

# Tests that take ports of 10301-11300 or start a host must not overlap: they would take each other's.
set(KY_PORT_RANGE_LOCK portrange)

# A test that needs ports of the range at fixed places (the first ones free, or all of them) cannot share
# the machine's loopback with a running client or host: on Linux it gets a loopback of its own, and is
# skipped, saying why, where no private network namespace can be had.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    find_program(KY_SH sh REQUIRED)
    set(KY_PRIVATE_LOOPBACK ${KY_SH} ${CMAKE_CURRENT_LIST_DIR}/support/private-loopback.sh)
endif()

# ky_add_test(NAME source... [PORTS] [LABELS l...] [TIMEOUT s] [FIXTURES_SETUP f...] [FIXTURES_REQUIRED f...])
# ky_add_test(NAME ... COMMAND program args...): a test that runs a command instead of a Qt Test program
# of its own (a CMake script, a shell script, a tool). OWN_LOOPBACK with PORTS: the command makes the
# private network namespaces it needs itself.
# A Qt Test program links ky_testsupport and runs with KY_TEST_ENVIRONMENT (tests/CMakeLists.txt).
# Every test is labelled with its folder (server, monitor, package, ...) and with "ports" when it needs
# the port range, "unit" when not: `ctest -L monitor`, `ctest -LE ports`; tst_labels (tests/habits)
# fails on a test declared otherwise.
function(ky_add_test name)
    cmake_parse_arguments(T "PORTS;OWN_LOOPBACK" "TIMEOUT;WORKING_DIRECTORY" "LABELS;FIXTURES_SETUP;FIXTURES_REQUIRED;COMMAND"
        ${ARGN})
    if(T_COMMAND)
        set(_ky_command ${T_COMMAND})
    else()
        add_executable(${name} ${T_UNPARSED_ARGUMENTS})
        target_link_libraries(${name} PRIVATE ky_testsupport)
        # By the target's name, which gets a cross build's emulator (Wine) in front.
        set(_ky_command ${name})
    endif()
    if(NOT T_WORKING_DIRECTORY)
        set(T_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    endif()
    if(T_PORTS AND KY_PRIVATE_LOOPBACK AND NOT T_OWN_LOOPBACK)
        if(NOT T_COMMAND)
            set(_ky_command $<TARGET_FILE:${name}>)
        endif()
        add_test(NAME ${name} COMMAND ${KY_PRIVATE_LOOPBACK} ${_ky_command} WORKING_DIRECTORY ${T_WORKING_DIRECTORY})
    else()
        add_test(NAME ${name} COMMAND ${_ky_command} WORKING_DIRECTORY ${T_WORKING_DIRECTORY})
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    # ThreadSanitizer runs a program several times slower.
    if(KYLOCALSERVE_SANITIZE MATCHES "thread")
        math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
    endif()
    get_filename_component(_ky_folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    if(T_PORTS)
        list(APPEND T_LABELS ports)
    else()
        list(APPEND T_LABELS unit)
    endif()
    set(T_LABELS ${_ky_folder} ${T_LABELS})
    list(REMOVE_DUPLICATES T_LABELS)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
    if(T_COMMAND OR T_PORTS)
        # A script, or the private loopback, that cannot run on this machine exits 77 saying why: shown
        # as skipped. (A Qt Test program's exit code counts its failures.)
        set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
    endif()
    if(NOT T_COMMAND)
        set(_ky_environment ${KY_TEST_ENVIRONMENT})
        if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
            list(APPEND _ky_environment "KYLOCALSERVE_TEST_SERVE_OTHER_USERS=1")
        endif()
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "${_ky_environment}")
    endif()
    if(T_FIXTURES_SETUP)
        set_tests_properties(${name} PROPERTIES FIXTURES_SETUP "${T_FIXTURES_SETUP}")
    endif()
    if(T_FIXTURES_REQUIRED)
        set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${T_FIXTURES_REQUIRED}")
    endif()
    if(T_PORTS)
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${KY_PORT_RANGE_LOCK})
        # Under Wine every test shares the one loopback the wineserver was started in, and any test
        # program that starts a server takes the first free port of the range: nothing may run beside
        # this one. (A command's host, started by a script, takes only the lock, as it always did.)
        if(WIN32 AND NOT T_COMMAND)
            set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
        endif()
    endif()
endfunction()
