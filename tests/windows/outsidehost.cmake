# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.16)
# A Windows host of its own (tests/outsidehost, with its own kylog4cpp.dll and kyutils.dll) built with
# MinGW against this build once installed (or against an SDK unpacked in PREFIX), then run under Wine:
# the installed CMake package is found by a cross-building host and the DLLs it names load and answer.
#   -DBUILD_DIR or -DPREFIX, -DWORK_DIR -DSOURCE -DPACKAGE -DGENERATOR -DEMULATOR -DRUNTIME_DIRS
#   (|-separated) -DTOOLCHAIN [-DCHAINLOAD] [-DQT_ROOT]
include(${CMAKE_CURRENT_LIST_DIR}/../package/packagetools.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
if(PREFIX)
    set(prefix ${PREFIX})
else()
    set(prefix ${WORK_DIR}/prefix)
    ky_run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
endif()
set(cross -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=Release)
if(CHAINLOAD)
    list(APPEND cross -DQT_CHAINLOAD_TOOLCHAIN_FILE=${CHAINLOAD})
endif()
if(QT_ROOT)
    list(APPEND cross -DCMAKE_FIND_ROOT_PATH=${QT_ROOT} -DCMAKE_PREFIX_PATH=/)
endif()
# The search is rooted in the target's folders; the package's own folder is named outright.
ky_build_outsidehost(${SOURCE} ${WORK_DIR}/build ${prefix} ${PACKAGE} ${GENERATOR} OFF ${cross}
    -D${PACKAGE}_DIR=${prefix}/lib/cmake/${PACKAGE})
# The host's DLLs are beside it; the library and Qt come from the prefix and the Qt build, as installed.
set(path "")
string(REPLACE "|" ";" dirs "${prefix}/bin|${RUNTIME_DIRS}")
foreach(dir IN LISTS dirs)
    string(REPLACE "/" "\\" dir "Z:${dir}")
    list(APPEND path "${dir}")
endforeach()
set(ENV{WINEPATH} "${path}")
# Wine does not always name a loopback connection's process: the host serves every user here.
set(ENV{KYLOCALSERVE_TEST_SERVE_OTHER_USERS} 1)
execute_process(COMMAND ${EMULATOR} ${WORK_DIR}/build/outsidehost.exe WORKING_DIRECTORY ${WORK_DIR}/build
    TIMEOUT 240 RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "outsidehost.exe failed (${result})")
endif()
