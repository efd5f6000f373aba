# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.16)
# One row of the host shapes: the outside host, with the declarations of one shape, built against the
# installed package or with kylocalserve inside its tree, then either run or refused.
#   -DROUTE=package|subproject -DSHAPE -DEXPECT=works|refused|misbehaves [-DTEXT] [-DOPTIONS=a,b]
#   -DOUTSIDEHOST -DSOURCE_DIR -DPREFIX -DWORK_DIR -DQT_MAJOR -DGENERATOR -DJOBS
# "misbehaves" rows turn a safeguard off and show the run going wrong without it.
include(${CMAKE_CURRENT_LIST_DIR}/packagetools.cmake)
file(REMOVE_RECURSE ${WORK_DIR})

string(REPLACE "," ";" options "${OPTIONS}")
set(route_args -DCMAKE_PREFIX_PATH=${PREFIX})
if(ROUTE STREQUAL "subproject")
    set(route_args -DOUTSIDEHOST_SUBPROJECT=${SOURCE_DIR})
endif()
ky_run(${CMAKE_COMMAND} -S ${OUTSIDEHOST} -B ${WORK_DIR} -G ${GENERATOR} -DKYLOCALSERVE_PACKAGE=kylocalserve-qt${QT_MAJOR}
    -DOUTSIDEHOST_WERROR=ON -DOUTSIDEHOST_SHAPE=${SHAPE} ${route_args} ${options})
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR} -j ${JOBS} --target outsidehost
    RESULT_VARIABLE built OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX REPLACE "[ \n]+" " " text "${out}${err}")

if(EXPECT STREQUAL "refused")
    string(FIND "${text}" "${TEXT}" at)
    if(built EQUAL 0 OR at EQUAL -1)
        message(FATAL_ERROR "the ${SHAPE} host was not refused with \"${TEXT}\" (build result ${built}):\n${out}${err}")
    endif()
    message(STATUS "refused while it builds, as it should be: ${TEXT}")
    return()
endif()
if(NOT built EQUAL 0)
    message(FATAL_ERROR "the ${SHAPE} host did not build:\n${out}${err}")
endif()

# Through the package the prefix's library comes first, as an installed host has it; in the host's tree
# the executable's run path finds the library built there.
if(ROUTE STREQUAL "package")
    set(ENV{LD_LIBRARY_PATH} "${PREFIX}/lib:${PREFIX}/lib64:$ENV{LD_LIBRARY_PATH}")
endif()
execute_process(COMMAND ${WORK_DIR}/outsidehost WORKING_DIRECTORY ${WORK_DIR} TIMEOUT 240
    RESULT_VARIABLE ran OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(EXPECT STREQUAL "works" AND NOT ran EQUAL 0)
    message(FATAL_ERROR "the ${SHAPE} host built but was not served as it should be (${ran}):\n${out}")
elseif(EXPECT STREQUAL "misbehaves" AND ran EQUAL 0)
    message(FATAL_ERROR "with ${OPTIONS} the ${SHAPE} host still works: this row no longer shows what the "
        "safeguard prevents:\n${out}")
endif()
message(STATUS "the ${SHAPE} host ${EXPECT} (${ran}):\n${out}")
