# SPDX-License-Identifier: MIT
# The one include folder a consumer of the build tree gets, laid out as include/kylocalserve-qtN/
# installs: the public headers copied from the folders of their subsystems, the host contract in host/,
# the stand-in's in standin/. Private headers are never copied, so no consumer, ours included, can
# include one by accident. configure_file reconfigures when a source changes and leaves an unchanged
# copy untouched, so that nothing recompiles for nothing.
set(KYLOCALSERVE_PUBLIC_DIR ${PROJECT_BINARY_DIR}/include/${KYLOCALSERVE_FLAVOUR})

# ky_publish_headers(<subfolder, or . for the top> <header>...): the headers of that folder, and no other.
function(ky_publish_headers subfolder)
    set(folder ${KYLOCALSERVE_PUBLIC_DIR}/${subfolder})
    set(names "")
    foreach(header IN LISTS ARGN)
        get_filename_component(name ${header} NAME)
        list(APPEND names ${name})
        configure_file(${header} ${folder}/${name} COPYONLY)
    endforeach()
    file(GLOB present LIST_DIRECTORIES false RELATIVE ${folder} ${folder}/*)
    foreach(name IN LISTS present)
        if(NOT name IN_LIST names)
            file(REMOVE ${folder}/${name})
        endif()
    endforeach()
endfunction()
