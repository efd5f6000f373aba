# SPDX-License-Identifier: MIT
# ky_check_private_headers(<build folder>): in a consumer's build that added privateprobe/, the public
# headers compiled and no private header can be found.
set(_ky_probe_dir ${CMAKE_CURRENT_LIST_DIR})
function(ky_check_private_headers build)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --target ky_public_probe
        RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "the public headers do not compile in a consumer:\n${out}${err}")
    endif()
    include(${_ky_probe_dir}/headers.cmake)
    foreach(header IN LISTS KY_PRIVATE_PROBE_HEADERS)
        string(MAKE_C_IDENTIFIER ${header} name)
        execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --target ky_private_probe_${name}
            RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
        if(result EQUAL 0)
            message(FATAL_ERROR "a consumer compiled #include <${header}>: a private header is on its include path")
        endif()
        if(NOT "${out}${err}" MATCHES "${header}: No such file|cannot open source file|'${header}' file not found")
            message(FATAL_ERROR "#include <${header}> failed, but not for want of the file:\n${out}${err}")
        endif()
        message(STATUS "not reachable, as it should be: ${header}")
    endforeach()
endfunction()
