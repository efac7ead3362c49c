# A reviewed list that names ENTRY ("dll function", a function on
# declared_after_xp.txt) as one of Windows XP fails both checks of the list,
# by the function's name. Without declared_after_xp.txt the check of the
# headers' declarations would take it: the headers declare it for XP.
# Arguments: COMPILER (the target's C compiler), ENTRY, WORK (a folder of the
# test's own).
string(REPLACE " " ";" entry "${ENTRY}")
list(GET entry 1 function)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(dated_xp ${WORK}/dated_xp.txt)
file(WRITE ${dated_xp} "kernel32.dll GetLastError | Windows XP\n${ENTRY} | Windows XP\n")
set(nothing_after_xp ${WORK}/nothing_after_xp.txt)
file(WRITE ${nothing_after_xp} "")

# Runs one check on the list; its exit code and output in <prefix>_result
# and <prefix>_output.
function(run_check prefix script)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -DCOMPILER=${COMPILER} -DREVIEWED=${dated_xp}
                -DWORK=${WORK}/declarations ${ARGN} -P ${CMAKE_CURRENT_LIST_DIR}/${script}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    message(STATUS "${script} ${ARGN}: exit code ${result}\n${output}")
    set(${prefix}_result ${result} PARENT_SCOPE)
    set(${prefix}_output "${output}" PARENT_SCOPE)
endfunction()

set(failures "")
run_check(declared check_xp_declarations.cmake -DAFTER_XP=${nothing_after_xp})
if(NOT declared_result EQUAL 0)
    list(APPEND failures "the headers do not declare ${function} for XP: it needs no name here")
endif()
foreach(script check_imports.cmake check_xp_declarations.cmake)
    run_check(named ${script})
    if(named_result EQUAL 0)
        list(APPEND failures "${script} took ${function} dated Windows XP")
    elseif(NOT named_output MATCHES "${function}: on declared_after_xp.txt")
        list(APPEND failures "${script} failed, but not on ${function}'s name")
    endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
if(failures)
    list(JOIN failures "\n  " report)
    message(FATAL_ERROR "${ENTRY}:\n  ${report}")
endif()
