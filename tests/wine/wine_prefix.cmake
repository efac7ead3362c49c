# Creates or removes one of the test run's Wine prefixes (PREFIX,
# ACTION=create|remove); WINEARCH from the environment says which kind.
if(ACTION STREQUAL "create")
    file(REMOVE_RECURSE ${PREFIX})
    execute_process(COMMAND wineboot --init RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "wineboot --init failed: ${result}")
    endif()
    execute_process(COMMAND wineserver -w)
elseif(ACTION STREQUAL "remove")
    execute_process(COMMAND wineserver -k)
    execute_process(COMMAND wineserver -w)
    file(REMOVE_RECURSE ${PREFIX})
endif()
