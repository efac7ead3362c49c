# Runs PROGRAM with ARGUMENTS and fails unless it ends with exit code CODE
# and prints nothing, on its output or its error output.
#   cmake -DPROGRAM=... [-DARGUMENTS=...] -DCODE=N -P check_exit.cmake
execute_process(COMMAND ${PROGRAM} ${ARGUMENTS}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status STREQUAL CODE)
    message(FATAL_ERROR "check_exit: ${PROGRAM} ended with ${status}, not ${CODE}")
endif()
if(NOT output STREQUAL "" OR NOT errors STREQUAL "")
    message(FATAL_ERROR "check_exit: ${PROGRAM} printed '${output}' and '${errors}'")
endif()
message("check_exit: ${PROGRAM} ended with ${CODE} and printed nothing")
