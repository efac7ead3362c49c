# Creates or removes one of the test run's Wine prefixes (PREFIX,
# ACTION=create|remove); WINEARCH from the environment says which kind.
if(ACTION STREQUAL "create")
    file(REMOVE_RECURSE ${PREFIX})
    execute_process(COMMAND wineboot --init RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "wineboot --init failed: ${result}")
    endif()
    execute_process(COMMAND wineserver -w)
    # A server of the prefix's own that outlasts each test (60 s after its
    # last process), started here with no output of any test: a server that
    # a test started would hold that test's output open, and ctest would take
    # the test for running until the server ended with the prefix's last one.
    execute_process(COMMAND wineserver -p60
        INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
elseif(ACTION STREQUAL "remove")
    execute_process(COMMAND wineserver -k)
    execute_process(COMMAND wineserver -w)
    file(REMOVE_RECURSE ${PREFIX})
endif()
