# SPDX-License-Identifier: MIT
# Configures and builds the consumer against the installed prefix, and runs the consumer.
#   -DPREFIX -DWORK_DIR -DCONSUMER_SOURCE -DQT_MAJOR -DGENERATOR -DKYLOG4CPP -DKYUTILS
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${PREFIX})

include(${CMAKE_CURRENT_LIST_DIR}/packagetools.cmake)

ky_run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DQT_MAJOR=${QT_MAJOR}
    -DKYLOCALSERVE_KYLOG4CPP=${KYLOG4CPP} -DKYLOCALSERVE_KYUTILS=${KYUTILS})
ky_run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
get_filename_component(standin_dir ${KYLOG4CPP} DIRECTORY)
get_filename_component(standin_dir2 ${KYUTILS} DIRECTORY)
set(ENV{LD_LIBRARY_PATH} "${prefix}/lib:${prefix}/lib64:${standin_dir}:${standin_dir2}:$ENV{LD_LIBRARY_PATH}")
ky_run(${WORK_DIR}/build/consumer)
