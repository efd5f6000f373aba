# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.16)
# Installs the build into a fresh scratch prefix, once for every test that builds against it.
#   -DBUILD_DIR -DPREFIX
include(${CMAKE_CURRENT_LIST_DIR}/packagetools.cmake)
file(REMOVE_RECURSE ${PREFIX})
ky_run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
