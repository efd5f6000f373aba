# SPDX-License-Identifier: MIT
# How the docs' scripts read Markdown, line by line, and name its headings as GitHub does.

# A line's brackets and semicolons would split or join CMake's lists: they are carried as other bytes.
string(ASCII 1 _ky_semi)
string(ASCII 2 _ky_open)
string(ASCII 3 _ky_close)

# _ky_lines(<file> <var>): the file's lines, the protected bytes in place of brackets and semicolons.
function(_ky_lines file var)
    file(READ "${file}" text)
    string(REPLACE ";" "${_ky_semi}" text "${text}")
    string(REPLACE "[" "${_ky_open}" text "${text}")
    string(REPLACE "]" "${_ky_close}" text "${text}")
    string(REPLACE "\n" ";" text "${text}")
    set(${var} "${text}" PARENT_SCOPE)
endfunction()

# _ky_slug(<heading text> <var>): the anchor GitHub gives a heading: its text as shown, in lower case,
# without punctuation, a hyphen for each space.
function(_ky_slug heading var)
    set(s "${heading}")
    string(REGEX REPLACE "${_ky_open}([^${_ky_close}]*)${_ky_close}\\([^)]*\\)" "\\1" s "${s}")
    string(REGEX REPLACE "[ #]+$" "" s "${s}")
    string(STRIP "${s}" s)
    string(TOLOWER "${s}" s)
    string(REGEX REPLACE "[]${_ky_semi}${_ky_open}${_ky_close}!\"#$%&'()*+,./:<=>?@[\\^`{|}~]" "" s "${s}")
    foreach(mark "—" "–" "…" "’" "‘" "“" "”" "·" "«" "»")
        string(REPLACE "${mark}" "" s "${s}")
    endforeach()
    string(REPLACE " " "-" s "${s}")
    set(${var} "${s}" PARENT_SCOPE)
endfunction()

# _ky_unprotect(<var>): a text's own brackets and semicolons back, once it is no list any more.
macro(_ky_unprotect var)
    string(REPLACE "${_ky_semi}" ";" ${var} "${${var}}")
    string(REPLACE "${_ky_open}" "[" ${var} "${${var}}")
    string(REPLACE "${_ky_close}" "]" ${var} "${${var}}")
endmacro()

# _ky_anchor(<heading text> <anchors so far> <var>): the heading's anchor; one that repeats another's
# text gets -1, -2, ... after it.
function(_ky_anchor heading taken var)
    _ky_slug("${heading}" slug)
    set(anchor "${slug}")
    set(n 0)
    while("${anchor}" IN_LIST taken)
        math(EXPR n "${n} + 1")
        set(anchor "${slug}-${n}")
    endwhile()
    set(${var} "${anchor}" PARENT_SCOPE)
endfunction()

# _ky_fence(<line> <var>): flips <var> at a line that opens or closes a block of code.
function(_ky_fence line var)
    if(line MATCHES "^ *(```|~~~)")
        if(${var})
            set(${var} OFF PARENT_SCOPE)
        else()
            set(${var} ON PARENT_SCOPE)
        endif()
    endif()
endfunction()
