# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.16)
# The DLL as a Windows host's loader and linker see it: it is called by the name the import library
# gives, exports the members of HttpServer, QHttpResponse and kylocalserve and nothing else, and takes
# kyLog, kyUtils and kyPathWatch from the host's own DLLs by their names, kylog4cpp.dll and kyutils.dll.
#   -DOBJDUMP -DLIBRARY -DNAME
include(${CMAKE_CURRENT_LIST_DIR}/dlltable.cmake)
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p failed on ${LIBRARY}")
endif()
ky_check_dll_table("${table}" "${NAME}" failures)
if(failures)
    string(REPLACE ";" "\n  " failures "${failures}")
    message(FATAL_ERROR "${LIBRARY}:\n  ${failures}")
endif()
message(STATUS "${NAME}: exports the three classes alone, imports the host's classes from kylog4cpp.dll and kyutils.dll")
