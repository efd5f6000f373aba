# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.16)
# Runs a program built against a scratch prefix, with the prefix's libraries first on the path.
#   -DPREFIX -DPROGRAM
include(${CMAKE_CURRENT_LIST_DIR}/packagetools.cmake)
ky_run_installed(${PREFIX} ${PROGRAM})
