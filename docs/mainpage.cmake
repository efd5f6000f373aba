# SPDX-License-Identifier: MIT
# The main page of the reference is the README's section for hosts, cut out at build time so that the
# text has one home. Run with -DREADME=<file> -DOUT=<file>.
set(_ky_title "## Using it from a host\n")
file(READ "${README}" _ky_text)
string(FIND "${_ky_text}" "\n${_ky_title}" _ky_begin)
if(_ky_begin LESS 0)
    message(FATAL_ERROR "${README} has no section \"${_ky_title}\": the reference would have no main page.")
endif()
string(LENGTH "\n${_ky_title}" _ky_skip)
math(EXPR _ky_begin "${_ky_begin} + ${_ky_skip}")
string(SUBSTRING "${_ky_text}" ${_ky_begin} -1 _ky_section)
# The section ends where the next one of its level begins; no line of its code starts so.
string(FIND "${_ky_section}" "\n## " _ky_end)
if(_ky_end GREATER_EQUAL 0)
    string(SUBSTRING "${_ky_section}" 0 ${_ky_end} _ky_section)
endif()
# One level up: the section's own title is the page's.
string(REPLACE "\n### " "\n## " _ky_section "\n${_ky_section}")
file(WRITE "${OUT}" "# Using kylocalserve from a host\n${_ky_section}\n")
