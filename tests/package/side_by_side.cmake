# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.16)
# Both Qt flavours in one prefix: this build (installed in PREFIX), and the library of the other Qt major
# built here from the same sources. No file of one may be overwritten by the other, and a host builds and
# runs against each.
#   -DPREFIX -DWORK_DIR -DSOURCE_DIR -DOUTSIDEHOST -DCONSUMER -DQT_MAJOR -DGENERATOR -DBUILD_TYPE -DJOBS
include(${CMAKE_CURRENT_LIST_DIR}/packagetools.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
if(QT_MAJOR EQUAL 6)
    set(other 5)
else()
    set(other 6)
endif()

# The other flavour: the library alone, as a distribution builds it, plus the opt-in stand-in host
# libraries, which must neither shadow the hosts' own libraries nor meet the first flavour's.
ky_run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/qt${other} -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DKYLOCALSERVE_QT_MAJOR=${other}
    -DKYLOCALSERVE_BUILD_TESTS=OFF -DKYLOCALSERVE_BUILD_EXAMPLES=OFF -DKYLOCALSERVE_INSTALL_STANDIN=ON)
ky_run(${CMAKE_COMMAND} --build ${WORK_DIR}/qt${other} -j ${JOBS})

# Each alone first, for its own list of files.
set(both ${WORK_DIR}/both)
ky_run(${CMAKE_COMMAND} --install ${WORK_DIR}/qt${other} --prefix ${WORK_DIR}/only${other})
ky_tree(${PREFIX} mine)
ky_tree(${WORK_DIR}/only${other} theirs)
set(shared ${mine})
list(FILTER shared INCLUDE REGEX ".")
foreach(file IN LISTS mine)
    if(NOT file IN_LIST theirs)
        list(REMOVE_ITEM shared ${file})
    endif()
endforeach()
if(shared)
    message(FATAL_ERROR "installed by both flavours: ${shared}")
endif()
list(LENGTH mine mine_count)
list(LENGTH theirs theirs_count)
message(STATUS "Qt ${QT_MAJOR}: ${mine_count} files, Qt ${other}: ${theirs_count} files, none in common")

# Then both into one prefix: every file of the first is still there, unchanged. The prefixes are
# relocatable, so a copy stands for an install there (links copied as links).
file(COPY ${PREFIX}/ DESTINATION ${both})
set(before "")
foreach(file IN LISTS mine)
    if(NOT IS_SYMLINK ${both}/${file})
        file(SHA256 ${both}/${file} hash)
        list(APPEND before "${file}=${hash}")
    endif()
endforeach()
file(COPY ${WORK_DIR}/only${other}/ DESTINATION ${both})
ky_tree(${both} together)
set(expected ${mine} ${theirs})
list(SORT expected)
if(NOT together STREQUAL expected)
    message(FATAL_ERROR "the shared prefix holds other files than the two flavours':\n${together}")
endif()
foreach(entry IN LISTS before)
    string(REGEX REPLACE "=[0-9a-f]+$" "" file ${entry})
    file(SHA256 ${both}/${file} hash)
    if(NOT entry STREQUAL "${file}=${hash}")
        message(FATAL_ERROR "the Qt ${other} install changed ${file}")
    endif()
endforeach()

# pkg-config tells the two apart.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
    foreach(major IN ITEMS ${QT_MAJOR} ${other})
        file(GLOB_RECURSE pcdir LIST_DIRECTORIES false ${both}/*/kylocalserve-qt${major}.pc)
        get_filename_component(pcdir "${pcdir}" DIRECTORY)
        set(ENV{PKG_CONFIG_PATH} ${pcdir})
        execute_process(COMMAND ${PKG_CONFIG} --libs --cflags kylocalserve-qt${major}
            OUTPUT_VARIABLE flags RESULT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE)
        # The prefix is found from the .pc file's place: the folders it names must be the prefix's own.
        get_filename_component(libdir "${pcdir}/.." REALPATH)
        get_filename_component(include "${both}/include/kylocalserve-qt${major}" REALPATH)
        set(found_include OFF)
        set(found_lib OFF)
        separate_arguments(words UNIX_COMMAND "${flags}")
        foreach(word IN LISTS words)
            if(word MATCHES "^-([IL])(.+)$")
                get_filename_component(dir "${CMAKE_MATCH_2}" REALPATH)
                if(CMAKE_MATCH_1 STREQUAL "I" AND dir STREQUAL include)
                    set(found_include ON)
                elseif(CMAKE_MATCH_1 STREQUAL "L" AND dir STREQUAL libdir)
                    set(found_lib ON)
                endif()
            endif()
        endforeach()
        if(NOT result EQUAL 0 OR NOT found_include OR NOT found_lib
           OR NOT flags MATCHES "-lkylocalserve-qt${major}( |$)" OR NOT flags MATCHES "Qt${major}Core")
            message(FATAL_ERROR "pkg-config kylocalserve-qt${major}: ${flags}")
        endif()
    endforeach()
endif()

# A host of each Qt major builds against its own package in the shared prefix and answers.
foreach(major IN ITEMS ${QT_MAJOR} ${other})
    ky_build_outsidehost(${OUTSIDEHOST} ${WORK_DIR}/host${major} ${both} kylocalserve-qt${major} ${GENERATOR} OFF)
    ky_run_installed(${both} ${WORK_DIR}/host${major}/outsidehost)
endforeach()

# A host that starts with the installed stand-in asks for it by name.
ky_run(${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK_DIR}/standin -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${both}
    -DQT_MAJOR=${other} -DUSE_STANDIN=ON)
ky_run(${CMAKE_COMMAND} --build ${WORK_DIR}/standin)
ky_run_installed(${both} ${WORK_DIR}/standin/consumer)

# The reference host builds against the installed package and its stand-in alone, as a host's own
# project would start from it.
ky_run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/host -B ${WORK_DIR}/referencehost -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${both} -DKYLOCALSERVE_QT_MAJOR=${other} -DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
ky_run(${CMAKE_COMMAND} --build ${WORK_DIR}/referencehost -j ${JOBS})
set(ENV{LD_LIBRARY_PATH} "${both}/lib:${both}/lib/kylocalserve-qt${other}:$ENV{LD_LIBRARY_PATH}")
execute_process(COMMAND ${WORK_DIR}/referencehost/kylocalserve-host --help TIMEOUT 60
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0 OR NOT "${out}${err}" MATCHES "--answer-delay-ms")
    message(FATAL_ERROR "the reference host built against the package does not run (${result}):\n${out}${err}")
endif()
