# SPDX-License-Identifier: MIT
# Which of the host's libraries provide kyLog (kylog4cpp) and kyUtils (kyutils). Shared by our own
# configure step and the installed package, so that a host names them the same way in both.
#
# A host either has CMake targets called kylog4cpp and kyutils, or sets KYLOCALSERVE_KYLOG4CPP and
# KYLOCALSERVE_KYUTILS to a target name or a library file. There is no fallback: a library that quietly
# picked another kyLog would log into nowhere and never see the host's folder watch.

# kylocalserve_name_host_libraries(<out-values> <out-error>): both libraries as the host names them, or
# one error that names every one missing, so that a host learns all it has to do from one configure run.
function(kylocalserve_name_host_libraries out_values out_error)
    set(values "")
    set(errors "")
    set(missing "")
    foreach(pair IN ITEMS "kylog4cpp;KYLOCALSERVE_KYLOG4CPP" "kyutils;KYLOCALSERVE_KYUTILS")
        list(GET pair 0 library)
        list(GET pair 1 variable)
        if(DEFINED ${variable} AND NOT "${${variable}}" STREQUAL "")
            set(value "${${variable}}")
            if(NOT TARGET "${value}" AND NOT EXISTS "${value}")
                string(APPEND errors " ${variable} is \"${value}\", which is neither a CMake target nor an "
                    "existing file: set it to the host's ${library} library (a target or the library file).")
            endif()
            list(APPEND values "${value}")
        elseif(TARGET ${library})
            list(APPEND values ${library})
        else()
            list(APPEND missing ${library})
        endif()
    endforeach()
    if(missing)
        list(LENGTH missing count)
        list(JOIN missing " and " names)
        if(count EQUAL 1)
            set(what "library ${names}")
            set(how "a CMake target named ${names} before this point, or set KYLOCALSERVE_")
            string(TOUPPER "${names}" upper)
            string(APPEND how "${upper} to a target name or the library file.")
        else()
            set(what "libraries ${names}")
            string(CONCAT how "CMake targets named kylog4cpp and kyutils before this point, or set "
                "KYLOCALSERVE_KYLOG4CPP and KYLOCALSERVE_KYUTILS, each to a target name or the library file.")
        endif()
        string(CONCAT errors "kylocalserve needs the host's ${what}. Create ${how}" "${errors}")
    endif()
    if(errors)
        string(STRIP "${errors}" errors)
        set(values "")
    endif()
    set(${out_values} "${values}" PARENT_SCOPE)
    set(${out_error} "${errors}" PARENT_SCOPE)
endfunction()
