# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.16)
# Our own build tree as a consumer: its probe targets (privateprobe/) see the public headers only.
#   cmake -DBUILD_DIR=<build> -P privateheaders.cmake
include(${CMAKE_CURRENT_LIST_DIR}/privateprobe/check.cmake)
ky_check_private_headers(${BUILD_DIR})
