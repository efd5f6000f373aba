# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.16)
# kylocalserve inside a host's own CMake tree (add_subdirectory): only the library is built, linked to
# the host's kylog4cpp and kyutils, and a host without them is stopped at configure time.
#   -DSOURCE_DIR -DOUTSIDEHOST -DWORK_DIR -DQT_MAJOR -DGENERATOR -DCONSUMER_MAIN -DJOBS
include(${CMAKE_CURRENT_LIST_DIR}/packagetools.cmake)
file(REMOVE_RECURSE ${WORK_DIR})

set(prologue "cmake_minimum_required(VERSION 3.16)
project(subhost LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 17)
include(CTest)
find_package(Qt${QT_MAJOR} REQUIRED COMPONENTS Core)
")
# The host's own libraries: the outside host's, built as the host's targets in the host's tree.
set(hostlibs "add_library(kylog4cpp SHARED ${OUTSIDEHOST}/kylog4cpp/kylog.cpp)
target_compile_definitions(kylog4cpp PRIVATE OUTSIDE_KYLOG4CPP_BUILDING)
target_include_directories(kylog4cpp PUBLIC ${OUTSIDEHOST}/kylog4cpp/include)
add_library(kyutils SHARED ${OUTSIDEHOST}/kyutils/kyutils.cpp)
target_compile_definitions(kyutils PRIVATE OUTSIDE_KYUTILS_BUILDING)
target_include_directories(kyutils PUBLIC ${OUTSIDEHOST}/kyutils/include)
foreach(lib kylog4cpp kyutils)
    target_link_libraries(\${lib} PUBLIC Qt${QT_MAJOR}::Core)
endforeach()
")
set(body "add_subdirectory(${SOURCE_DIR} kylocalserve)
foreach(ours kylocalserve-host ky_testsupport tst_kyhost tst_package)
    if(TARGET \${ours})
        message(FATAL_ERROR \"built inside a host, kylocalserve still adds \${ours}\")
    endif()
endforeach()
add_executable(subhost ${CONSUMER_MAIN})
target_link_libraries(subhost PRIVATE kylocalserve::kylocalserve)
")

# A host with its own kylog4cpp and kyutils: configures, builds, and the library listens in it.
file(WRITE ${WORK_DIR}/with/CMakeLists.txt "${prologue}${hostlibs}${body}")
ky_run(${CMAKE_COMMAND} -S ${WORK_DIR}/with -B ${WORK_DIR}/with/build -G ${GENERATOR})
ky_run(${CMAKE_COMMAND} --build ${WORK_DIR}/with/build -j ${JOBS})
ky_run_installed(${WORK_DIR}/with/build ${WORK_DIR}/with/build/subhost)

# A host that has neither: stopped once, with both named.
file(WRITE ${WORK_DIR}/without/CMakeLists.txt "${prologue}${body}")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR}/without -B ${WORK_DIR}/without/build -G ${GENERATOR}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX REPLACE "[ \n]+" " " text "${out}${err}")
string(FIND "${text}" "kylocalserve needs the host's libraries kylog4cpp and kyutils." at)
if(result EQUAL 0 OR at EQUAL -1)
    message(FATAL_ERROR "a host without kylog4cpp and kyutils was not refused, naming both, as it should be:\n${out}${err}")
endif()
message(STATUS "refused as it should be: a host tree without kylog4cpp and kyutils")
