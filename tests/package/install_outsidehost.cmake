# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.16)
# Installs this build into a scratch prefix and builds the outside host project against it, once with
# the host's libraries as libraries and once with their code in the host's executable.
#   -DBUILD_DIR -DWORK_DIR -DSOURCE -DPACKAGE -DGENERATOR [-DCOEXIST=ON]
include(${CMAKE_CURRENT_LIST_DIR}/packagetools.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
ky_run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix)
ky_build_outsidehost(${SOURCE} ${WORK_DIR}/build ${WORK_DIR}/prefix ${PACKAGE} ${GENERATOR} "${COEXIST}")
ky_build_outsidehost(${SOURCE} ${WORK_DIR}/build-in-executable ${WORK_DIR}/prefix ${PACKAGE} ${GENERATOR} OFF
    -DOUTSIDEHOST_IN_EXECUTABLE=ON)
