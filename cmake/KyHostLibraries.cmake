# SPDX-License-Identifier: MIT
# Which of the host's libraries provide kyLog (kylog4cpp) and kyUtils (kyutils). Shared by our own
# configure step and the installed package, so that a host names them the same way in both.
#
# A host either has CMake targets called kylog4cpp and kyutils, or sets KYLOCALSERVE_KYLOG4CPP and
# KYLOCALSERVE_KYUTILS to a target name or a library file. There is no fallback: a library that quietly
# picked another kyLog would log into nowhere and never see the host's folder watch.

# kylocalserve_name_host_library(<library> <variable> <out-value> <out-error>)
function(kylocalserve_name_host_library library variable out_value out_error)
    set(value "")
    set(error "")
    if(DEFINED ${variable} AND NOT "${${variable}}" STREQUAL "")
        set(value "${${variable}}")
        if(NOT TARGET "${value}" AND NOT EXISTS "${value}")
            set(error "${variable} is \"${value}\", which is neither a CMake target nor an existing file. "
                "Set it to the host's ${library} library (a target or the library file).")
        endif()
    elseif(TARGET ${library})
        set(value ${library})
    else()
        set(error "kylocalserve needs the host's ${library} library. Create a CMake target named "
            "${library} before this point, or set ${variable} to a target name or the library file.")
    endif()
    if(error)
        string(CONCAT error ${error})
        set(value "")
    endif()
    set(${out_value} "${value}" PARENT_SCOPE)
    set(${out_error} "${error}" PARENT_SCOPE)
endfunction()
