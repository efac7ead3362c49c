# Runs the failure probe in one way of failing: the process must reach
# std::terminate with the expected report and end in abort, through the
# program's own terminate handler, not libstdc++'s printing one.
# Arguments: EMULATOR, PROBE, FAILURE, REPORT (a regular expression).
execute_process(COMMAND ${EMULATOR} ${PROBE} ${FAILURE}
    RESULT_VARIABLE code OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message(STATUS "${FAILURE}: exit code ${code}\n${output}${errors}")
if(NOT errors MATCHES "${REPORT}")
    message(FATAL_ERROR "no report matching '${REPORT}'")
endif()
if(errors MATCHES "terminate called")
    message(FATAL_ERROR "libstdc++'s verbose terminate handler ran")
endif()
# msvcrt's abort ends the process with exit code 3.
if(NOT code EQUAL 3)
    message(FATAL_ERROR "the process did not end in abort")
endif()
