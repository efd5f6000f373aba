# SPDX-License-Identifier: MIT
# Helpers of the install tests, for cmake -P scripts.

function(ky_run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "failed (${result}): ${ARGN}")
    endif()
endfunction()

# ky_build_outsidehost(<source> <build-dir> <prefix> <package> <generator> <coexist> [cmake arguments...])
function(ky_build_outsidehost source build prefix package generator coexist)
    if(NOT coexist)
        set(coexist OFF)
    endif()
    ky_run(${CMAKE_COMMAND} -S ${source} -B ${build} -G ${generator} -DCMAKE_PREFIX_PATH=${prefix}
        -DKYLOCALSERVE_PACKAGE=${package} -DOUTSIDEHOST_COEXIST=${coexist} -DOUTSIDEHOST_WERROR=ON ${ARGN})
    ky_run(${CMAKE_COMMAND} --build ${build})
endfunction()

# ky_run_installed(<prefix> <program>): the prefix's libraries come first, as an installed host has them.
# A host that hangs is ended here, before CTest's own time-out could leave it behind.
function(ky_run_installed prefix program)
    set(ENV{LD_LIBRARY_PATH} "${prefix}/lib:${prefix}/lib64:$ENV{LD_LIBRARY_PATH}")
    get_filename_component(dir ${program} DIRECTORY)
    execute_process(COMMAND ${program} WORKING_DIRECTORY ${dir} TIMEOUT 240 RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "failed (${result}): ${program}")
    endif()
endfunction()

# ky_tree(<dir> <out>): every file and link under dir, relative to it, sorted.
function(ky_tree dir out)
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${dir} ${dir}/*)
    list(SORT files)
    set(${out} ${files} PARENT_SCOPE)
endfunction()
