# SPDX-License-Identifier: MIT
# Installs the build, configures and builds the consumer against it, and runs the consumer.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "failed (${result}): ${ARGN}")
    endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DQT_MAJOR=${QT_MAJOR}
    -DKYLOCALSERVE_KYLOG4CPP=${KYLOG4CPP} -DKYLOCALSERVE_KYUTILS=${KYUTILS})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
get_filename_component(standin_dir ${KYLOG4CPP} DIRECTORY)
get_filename_component(standin_dir2 ${KYUTILS} DIRECTORY)
set(ENV{LD_LIBRARY_PATH} "${prefix}/lib:${prefix}/lib64:${standin_dir}:${standin_dir2}:$ENV{LD_LIBRARY_PATH}")
run(${WORK_DIR}/build/consumer)
