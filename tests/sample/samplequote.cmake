# SPDX-License-Identifier: MIT
# A page that quotes examples/sample/samplehost.cpp quotes it from its first #include on, in the cpp block
# that follows the first mention of the file: the quote must be the file.
#   cmake -DDOC=<page> -DSAMPLE=<samplehost.cpp> -DWORK_DIR=<folder> -P samplequote.cmake
file(READ ${DOC} doc)
file(READ ${SAMPLE} sample)
string(FIND "${sample}" "#include" start)
string(SUBSTRING "${sample}" ${start} -1 sample)

string(FIND "${doc}" "examples/sample/samplehost.cpp" at)
if(at EQUAL -1)
    message(FATAL_ERROR "${DOC} does not name examples/sample/samplehost.cpp")
endif()
string(SUBSTRING "${doc}" ${at} -1 doc)
string(FIND "${doc}" "```cpp\n" open)
if(open EQUAL -1)
    message(FATAL_ERROR "no cpp block follows the mention of the sample in ${DOC}")
endif()
math(EXPR open "${open} + 7")
string(SUBSTRING "${doc}" ${open} -1 doc)
string(FIND "${doc}" "```" close)
string(SUBSTRING "${doc}" 0 ${close} quoted)
if(NOT quoted STREQUAL sample)
    file(WRITE ${WORK_DIR}/quoted.cpp "${quoted}")
    file(WRITE ${WORK_DIR}/sample.cpp "${sample}")
    message(FATAL_ERROR "the quote in ${DOC} differs from the sample: diff ${WORK_DIR}/quoted.cpp ${WORK_DIR}/sample.cpp")
endif()
