# SPDX-License-Identifier: MIT
# Warnings and hygiene shared by every target of the project.
add_library(ky_settings INTERFACE)
target_compile_options(ky_settings INTERFACE
    -Wall -Wextra -Wnon-virtual-dtor -Woverloaded-virtual -Werror=return-type
    $<$<CXX_COMPILER_ID:GNU>:-Wsuggest-override>)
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
