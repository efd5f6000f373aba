# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.16)
# Builds the outside host project against the installed prefix, once with the host's libraries as
# libraries and once with their code in the host's executable.
#   -DPREFIX -DWORK_DIR -DSOURCE -DPACKAGE -DGENERATOR [-DCOEXIST=ON]
include(${CMAKE_CURRENT_LIST_DIR}/packagetools.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
ky_build_outsidehost(${SOURCE} ${WORK_DIR}/build ${PREFIX} ${PACKAGE} ${GENERATOR} "${COEXIST}")
ky_build_outsidehost(${SOURCE} ${WORK_DIR}/build-in-executable ${PREFIX} ${PACKAGE} ${GENERATOR} OFF
    -DOUTSIDEHOST_IN_EXECUTABLE=ON)
