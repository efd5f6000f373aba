# SPDX-License-Identifier: MIT
# Warnings and hygiene shared by every target of the project.
add_library(ky_settings INTERFACE)
target_compile_options(ky_settings INTERFACE
    -Wall -Wextra -Wnon-virtual-dtor -Woverloaded-virtual -Werror=return-type
    $<$<CXX_COMPILER_ID:GNU>:-Wsuggest-override>)
# The test command builds with it: a new warning stops the build instead of scrolling by.
option(KYLOCALSERVE_DEVELOPER_MODE "Treat compiler warnings as errors (our own builds)" OFF)
if(KYLOCALSERVE_DEVELOPER_MODE)
    target_compile_options(ky_settings INTERFACE -Werror)
endif()
# Every conversion between bytes and text is explicit: our correctness hangs on encodings.
target_compile_definitions(ky_settings INTERFACE
    QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING
    QT_NO_CAST_FROM_BYTEARRAY QT_USE_QSTRINGBUILDER QT_NO_FOREACH
    QT_DISABLE_DEPRECATED_BEFORE=0x050F00)

if(KYLOCALSERVE_SANITIZE)
    string(REPLACE ";" "," _ky_san "${KYLOCALSERVE_SANITIZE}")
    target_compile_options(ky_settings INTERFACE -fsanitize=${_ky_san} -fno-omit-frame-pointer -g)
    target_link_options(ky_settings INTERFACE -fsanitize=${_ky_san})
endif()

# The library's own code on top: Qt 6 counts sizes in 64 bits, and a size cut to 32 bits without a
# word is a bug waiting for a large input. Qt 5 counts in int, where the check would only be noise.
add_library(ky_library_settings INTERFACE)
target_link_libraries(ky_library_settings INTERFACE ky_settings)
if(QT_VERSION_MAJOR GREATER_EQUAL 6)
    target_compile_options(ky_library_settings INTERFACE $<$<CXX_COMPILER_ID:Clang,AppleClang>:-Wshorten-64-to-32>)
endif()
