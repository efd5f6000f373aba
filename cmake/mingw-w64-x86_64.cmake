# SPDX-License-Identifier: MIT
# Cross-building for 64-bit Windows with Debian's MinGW-w64. Qt needs the posix thread model (the
# win32 one has no std::thread), hence the -posix compilers. Qt's own build takes this file directly;
# our build takes Qt's qt.toolchain.cmake, which loads this one and adds Qt's prefix to the search.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KY_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${KY_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KY_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KY_MINGW_TRIPLE}-windres)

# Headers, libraries and packages come from the target's root only, programs from this machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${KY_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
