# One fixed-count, fixed-seed fuzz run on a fresh copy of the seed corpus.
# New inputs and any crashing input stay in WORK, inside the build folder.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/artifacts)
file(COPY ${SEEDS}/ DESTINATION ${WORK}/corpus)

set(options -runs=${RUNS} -seed=1 -artifact_prefix=${WORK}/artifacts/)
if(DICTIONARY)
    list(APPEND options -dict=${DICTIONARY})
endif()
execute_process(COMMAND ${FUZZER} ${options} ${WORK}/corpus RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${FUZZER} failed (${result}); the input is in ${WORK}/artifacts")
endif()
