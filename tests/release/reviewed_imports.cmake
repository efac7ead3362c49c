# Reads a list of reviewed imports (see xp_imports.txt) into
#   <prefix>_KEYS      "dll function" of every entry, the DLL in lower case
#   <prefix>_<dll>_<function>  the Windows version the entry gives
# and fails on a line it cannot read, on a version newer than Windows XP, and
# on a function of declared_after_xp.txt whatever version its entry gives.
set(windows_up_to_xp
    "Windows 95" "Windows 98" "Windows NT 4.0" "Windows 2000" "Windows 2000 Professional"
    "Windows XP" "Windows XP with SP1" "Windows XP with SP2" "Windows XP with SP3")

# declared_after_xp.txt (or the list AFTER_XP names, for the tests of the
# checks), read once: after_xp_<function> holds the first Windows of a named
# function, after_xp_suffixes the "dll suffix" of each "*SUFFIX" entry and
# after_xp_<dll>_<suffix> its first Windows.
if(NOT DEFINED AFTER_XP)
    set(AFTER_XP ${CMAKE_CURRENT_LIST_DIR}/declared_after_xp.txt)
endif()
file(STRINGS ${AFTER_XP} after_xp_lines REGEX "^[^#]")
set(after_xp_suffixes "")
foreach(line IN LISTS after_xp_lines)
    if(NOT line MATCHES "^([A-Za-z0-9_]+\\.dll)[ \t]+([*]?)([A-Za-z0-9_]+)[ \t]*\\|[ \t]*([^ \t].*[^ \t])[ \t]*$")
        message(FATAL_ERROR "${AFTER_XP}: unreadable entry: '${line}'")
    endif()
    string(TOLOWER "${CMAKE_MATCH_1}" dll)
    if(CMAKE_MATCH_2 STREQUAL "*")
        list(APPEND after_xp_suffixes "${dll} ${CMAKE_MATCH_3}")
        set(after_xp_${dll}_${CMAKE_MATCH_3} "${CMAKE_MATCH_4}")
    else()
        set(after_xp_${CMAKE_MATCH_3} "${CMAKE_MATCH_4}")
    endif()
endforeach()

# The first Windows of a function of declared_after_xp.txt, in <out>; empty
# for any other. A named function counts whatever DLL it is listed from; a
# "*SUFFIX" entry counts for the functions of its own DLL that end so.
function(first_windows_after_xp dll function out)
    set(${out} "" PARENT_SCOPE)
    if(DEFINED after_xp_${function})
        set(${out} "${after_xp_${function}}" PARENT_SCOPE)
        return()
    endif()
    foreach(key IN LISTS after_xp_suffixes)
        string(REPLACE " " ";" entry "${key}")
        list(GET entry 0 entry_dll)
        list(GET entry 1 suffix)
        if(dll STREQUAL entry_dll AND function MATCHES "^.+${suffix}$")
            set(${out} "${after_xp_${dll}_${suffix}}" PARENT_SCOPE)
            return()
        endif()
    endforeach()
endfunction()

function(read_reviewed_imports file prefix)
    file(STRINGS ${file} lines)
    set(keys "")
    set(bad "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^[ \t]*(#|$)")
            continue()
        endif()
        if(NOT line MATCHES "^([A-Za-z0-9_]+\\.dll)[ \t]+([A-Za-z0-9_@?$]+)[ \t]*\\|[ \t]*([^ \t].*[^ \t])[ \t]*$")
            list(APPEND bad "unreadable entry: '${line}'")
            continue()
        endif()
        string(TOLOWER "${CMAKE_MATCH_1}" dll)
        set(function "${CMAKE_MATCH_2}")
        set(version "${CMAKE_MATCH_3}")
        first_windows_after_xp(${dll} ${function} later)
        if(later)
            list(APPEND bad "${dll} ${function}: on declared_after_xp.txt, first in ${later}; not in XP SP3, though the headers declare it for XP")
        elseif(NOT version IN_LIST windows_up_to_xp)
            list(APPEND bad "${dll} ${function}: first in ${version}, not XP SP3 or older")
        endif()
        list(APPEND keys "${dll} ${function}")
        set(${prefix}_${dll}_${function} "${version}" PARENT_SCOPE)
    endforeach()
    if(bad)
        list(JOIN bad "\n  " report)
        message(FATAL_ERROR "${file}:\n  ${report}")
    endif()
    set(${prefix}_KEYS "${keys}" PARENT_SCOPE)
endfunction()
