# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.16)
# What find_package tells a host it refuses reads as one sentence, as the host guide quotes it: the
# build installed without the stand-in, asked for the stand-in, and found by a host on the other Qt.
#   cmake -DBUILD_DIR -DWORK_DIR -DQT_MAJOR -DGENERATOR -P findmessages.cmake
math(EXPR other "11 - ${QT_MAJOR}")
set(package kylocalserve-qt${QT_MAJOR})
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
    RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the build did not install")
endif()

# case | CMake code before find_package | components | the sentence
set(cases
    "the stand-in asked for but not installed||standin|the stand-in kylog4cpp and kyutils are not installed (they come with -DKYLOCALSERVE_INSTALL_STANDIN=ON)."
    "a host on the other Qt major|set(QT_VERSION_MAJOR ${other})||${package} is built with Qt ${QT_MAJOR}, but this project uses Qt ${other}: use find_package(kylocalserve-qt${other}) instead.")
set(n 0)
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 name)
    list(GET fields 1 before)
    list(GET fields 2 components)
    list(GET fields 3 sentence)
    math(EXPR n "${n} + 1")
    set(dir ${WORK_DIR}/case${n})
    if(components)
        set(components " COMPONENTS ${components}")
    endif()
    file(WRITE ${dir}/CMakeLists.txt "cmake_minimum_required(VERSION 3.16)\nproject(refused LANGUAGES CXX)\n"
        "add_library(kylog4cpp INTERFACE)\nadd_library(kyutils INTERFACE)\n${before}\n"
        "find_package(${package} REQUIRED${components})\n")
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${dir} -B ${dir}/build -G ${GENERATOR}
        -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
        RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(REGEX REPLACE "[ \n]+" " " text "${out}${err}")
    string(FIND "${text}" "${sentence}" at)
    if(result EQUAL 0 OR at EQUAL -1)
        message(FATAL_ERROR "${name}: not refused with the sentence \"${sentence}\":\n${out}${err}")
    endif()
    message(STATUS "refused in one sentence: ${name}")
endforeach()
