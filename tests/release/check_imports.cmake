# The shipped program is a 32-bit GUI program that Windows XP SP3 loads: it
# imports only DLLs that every Windows has, and from them only functions on
# the reviewed list, all of them in XP, none on declared_after_xp.txt, each
# by its name; its header asks for no later Windows. Delay-loaded imports,
# which the loader resolves on first call, count as imports too. The file is
# read by read_pe.py; this script judges what it read.
# Arguments: PYTHON (Debian's python3, which sees python3-pefile), EXE,
# REVIEWED (the list, xp_imports.txt). Without EXE only the list itself is
# checked.
cmake_policy(SET CMP0057 NEW)
include(${CMAKE_CURRENT_LIST_DIR}/reviewed_imports.cmake)
read_reviewed_imports(${REVIEWED} reviewed)
if(NOT EXE)
    return()
endif()

execute_process(COMMAND ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/read_pe.py imports ${EXE}
    OUTPUT_VARIABLE facts ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "read_pe.py failed on ${EXE} (exit code ${result}): ${errors}")
endif()
string(REPLACE "\n" ";" facts "${facts}")

set(failures "")
# shell32 is loaded only for the elevated relaunch, never imported.
set(allowed_dlls kernel32.dll user32.dll advapi32.dll gdi32.dll msvcrt.dll)

# Checks one import; `how` says how it is made ("imported", "delay-loaded").
# An ordinal is "#<number>".
function(check_import dll function how)
    if(function MATCHES "^#([0-9]+)$")
        list(APPEND failures "${dll} ordinal ${CMAKE_MATCH_1}: ${how} by ordinal, not by name: an ordinal names a different function, or none, in another version of ${dll}")
        set(failures "${failures}" PARENT_SCOPE)
        return()
    endif()
    first_windows_after_xp(${dll} ${function} later)
    if(later)
        list(APPEND failures "${dll} ${function}: ${how}, but first in ${later}: look it up with GetProcAddress")
    elseif(NOT "${dll} ${function}" IN_LIST reviewed_KEYS)
        list(APPEND failures "${dll} ${function}: ${how}, not on the reviewed list")
    else()
        message(STATUS "  ${function} (${reviewed_${dll}_${function}})")
    endif()
    set(failures "${failures}" PARENT_SCOPE)
endfunction()

set(function_count 0)
set(seen_dlls "")
foreach(fact IN LISTS facts)
    if(fact MATCHES "^(import|delay) ([^ ]+) ([^ ]+)$")
        set(dll "${CMAKE_MATCH_2}")
        set(function "${CMAKE_MATCH_3}")
        if(CMAKE_MATCH_1 STREQUAL "import")
            set(how imported)
        else()
            set(how delay-loaded)
        endif()
        if(NOT "${how} ${dll}" IN_LIST seen_dlls)
            list(APPEND seen_dlls "${how} ${dll}")
            message(STATUS "${how} from ${dll}")
            if(NOT dll IN_LIST allowed_dlls)
                list(APPEND failures "unexpected DLL, ${how}: ${dll}")
            endif()
        endif()
        if(how STREQUAL "imported")
            math(EXPR function_count "${function_count} + 1")
        endif()
        check_import(${dll} ${function} ${how})
    elseif(fact MATCHES "^([a-z-]+) (.+)$")
        set(header_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    endif()
endforeach()

if(function_count EQUAL 0)
    list(APPEND failures "no imported function read from ${EXE}")
endif()
if(NOT header_machine STREQUAL "0x14c" OR NOT header_magic STREQUAL "0x10b")
    list(APPEND failures "not a 32-bit x86 PE image: machine ${header_machine}, optional header magic ${header_magic}")
endif()
if(NOT header_subsystem STREQUAL "2")
    list(APPEND failures "not a GUI-subsystem program: subsystem ${header_subsystem}")
endif()
# Windows XP is version 5.1; its loader refuses a program that asks for a
# later subsystem.
foreach(field subsystem os)
    set(version "${header_${field}-version}")
    message(STATUS "${field} version ${version}")
    if(NOT version MATCHES "^[0-9]+\\.[0-9]+$" OR version VERSION_GREATER 5.1)
        list(APPEND failures "${field} version ${version}: more than Windows XP's 5.1")
    endif()
endforeach()

if(failures)
    list(JOIN failures "\n  " report)
    message(FATAL_ERROR "${EXE}:\n  ${report}")
endif()
