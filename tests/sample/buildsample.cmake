# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.16)
# The README's two commands, run as a host developer runs them: the build installed, the stand-in with
# it, into a prefix of the test's own, and examples/sample configured and built against that prefix only.
#   cmake -DBUILD_DIR -DSAMPLE_SOURCE -DWORK_DIR -DQT_MAJOR -DGENERATOR -P buildsample.cmake
# ky_run, shared with the install tests.
include(${CMAKE_CURRENT_LIST_DIR}/../package/packagetools.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
ky_run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
ky_run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component standin)
ky_run(${CMAKE_COMMAND} -S ${SAMPLE_SOURCE} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DKYLOCALSERVE_QT_MAJOR=${QT_MAJOR} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
ky_run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
