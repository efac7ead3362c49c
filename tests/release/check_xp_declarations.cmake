# Every reviewed import is declared by the mingw-w64 headers with
# _WIN32_WINNT and WINVER set to Windows XP (0x0501), and the C runtime's
# functions by its headers for XP's msvcrt.dll (7.0). The headers leave out
# most functions that came later, so this catches a later one that the list
# names with a wrong version.
# Arguments: COMPILER (the target's C compiler), REVIEWED (xp_imports.txt),
# WORK (a folder of the test's own).
cmake_policy(SET CMP0057 NEW)
include(${CMAKE_CURRENT_LIST_DIR}/reviewed_imports.cmake)
read_reviewed_imports(${REVIEWED} reviewed)

# The C runtime's start-up functions: only mingw-w64's own start-up code
# declares them, no public header does, so they cannot be referenced here.
set(startup_only __p__commode __set_app_type __wgetmainargs __winitenv _amsg_exit
    _initterm _iob)

set(references "")
foreach(key IN LISTS reviewed_KEYS)
    string(REPLACE " " ";" entry "${key}")
    list(GET entry 0 dll)
    list(GET entry 1 function)
    if(dll STREQUAL "msvcrt.dll" AND function IN_LIST startup_only)
        message(STATUS "skipped ${function}: declared by no public header")
        continue()
    endif()
    string(APPEND references "    (const void *)&${function}, /* ${dll} */\n")
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(source ${WORK}/xp_declarations.c)
file(WRITE ${source} "\
#include <windows.h>
#include <io.h>
#include <math.h>
#include <process.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

const void *const reviewed_imports[] = {
${references}};
")
execute_process(
    COMMAND ${COMPILER} -fsyntax-only -Werror -D_WIN32_WINNT=0x0501 -DWINVER=0x0501
            -D__MSVCRT_VERSION__=0x0700 ${source}
    RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "not declared for Windows XP:\n${errors}")
endif()
file(REMOVE_RECURSE ${WORK})
