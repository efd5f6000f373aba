# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.16)
# One fuzzer for SECONDS over its seeds: fails on any finding, naming the reproducer it wrote.
#   -DFUZZER -DSECONDS -DSEEDS -DDICT -DWORK
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus)
execute_process(COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=30 -rss_limit_mb=4096
        -print_final_stats=1 -dict=${DICT} -artifact_prefix=${WORK}/ ${WORK}/corpus ${SEEDS}
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(WRITE ${WORK}/fuzz.log "${out}")
string(REGEX MATCH "stat::number_of_executed_units: *[0-9]+" executed "${out}")
string(REGEX REPLACE ".* " "" executed "${executed}")
if(NOT result EQUAL 0)
    file(GLOB found ${WORK}/crash-* ${WORK}/leak-* ${WORK}/timeout-* ${WORK}/oom-*)
    string(REGEX MATCHALL "[^\n]*(ERROR:|finding|SUMMARY)[^\n]*" said "${out}")
    string(REPLACE ";" "\n" said "${said}")
    message(FATAL_ERROR "exit ${result}; reproducer: ${found}; log ${WORK}/fuzz.log\n${said}")
endif()
message(STATUS "${executed} inputs in ${SECONDS} s")
