# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.16)
# The reading of tst_dllinterface against a saved table: -DTABLE (a file of objdump -p text) and -DEXPECT,
# empty for a table that passes, else a text its failures must hold.
include(${CMAKE_CURRENT_LIST_DIR}/dlltable.cmake)
file(READ ${TABLE} table)
ky_check_dll_table("${table}" libkylocalserve-qt6.dll failures)
string(REPLACE ";" "\n  " said "${failures}")
if(EXPECT STREQUAL "")
    if(failures)
        message(FATAL_ERROR "${TABLE} is a sound DLL's table, read as:\n  ${said}")
    endif()
elseif(NOT said MATCHES "${EXPECT}")
    message(FATAL_ERROR "${TABLE}: expected a failure matching '${EXPECT}', got:\n  ${said}")
endif()
message(STATUS "${TABLE}: ${said}")
