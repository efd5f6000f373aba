# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.16)
# The installed package refuses, in plain words at configure time, a host it cannot serve.
#   -DPREFIX -DWORK_DIR -DQT_MAJOR -DGENERATOR
include(${CMAKE_CURRENT_LIST_DIR}/packagetools.cmake)
if(QT_MAJOR EQUAL 6)
    set(other 5)
else()
    set(other 6)
endif()
set(package kylocalserve-qt${QT_MAJOR})

# case name | CMake code before find_package | cache arguments | text the refusal must contain
set(cases
    # Where the other Qt is not installed (Debian 11 has no Qt 6), the host says its major as Qt's own
    # find_package(QT NAMES ...) would.
    "a host on the other Qt major|find_package(Qt${other} QUIET COMPONENTS Core)\nif(NOT TARGET Qt${other}::Core)\n  set(QT_VERSION_MAJOR ${other})\nendif()||is built with Qt ${QT_MAJOR}, but this project uses Qt ${other}"
    "a host that names neither library, told of both at once|||needs the host's libraries kylog4cpp and kyutils."
    "a host that names only kylog4cpp|add_library(kylog4cpp INTERFACE)||needs the host's library kyutils."
    "a host whose kyutils is a file that is not there|add_library(kylog4cpp INTERFACE)|-DKYLOCALSERVE_KYUTILS=${WORK_DIR}/nowhere/libkyutils.so|neither a CMake target nor an existing file")

file(REMOVE_RECURSE ${WORK_DIR})
set(n 0)
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 name)
    list(GET fields 1 before)
    list(GET fields 2 arguments)
    list(GET fields 3 expected)
    math(EXPR n "${n} + 1")
    set(dir ${WORK_DIR}/case${n})
    file(WRITE ${dir}/CMakeLists.txt
        "cmake_minimum_required(VERSION 3.16)\nproject(refused LANGUAGES CXX)\n${before}\nfind_package(${package} REQUIRED)\n")
    set(args "")
    if(arguments)
        set(args ${arguments})
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${dir} -B ${dir}/build -G ${GENERATOR}
        -DCMAKE_PREFIX_PATH=${PREFIX} ${args}
        RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(REGEX REPLACE "[ \n]+" " " text "${out}${err}")
    if(result EQUAL 0)
        message(FATAL_ERROR "${name}: configured without complaint")
    endif()
    string(FIND "${text}" "${expected}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${name}: refused, but without saying \"${expected}\":\n${out}${err}")
    endif()
    message(STATUS "refused as it should be: ${name}")
endforeach()
