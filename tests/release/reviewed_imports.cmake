# Reads a list of reviewed imports (see xp_imports.txt) into
#   <prefix>_KEYS      "dll function" of every entry, the DLL in lower case
#   <prefix>_<dll>_<function>  the Windows version the entry gives
# and fails on a line it cannot read and on a version newer than Windows XP.
set(windows_up_to_xp
    "Windows 95" "Windows 98" "Windows NT 4.0" "Windows 2000" "Windows 2000 Professional"
    "Windows XP" "Windows XP with SP1" "Windows XP with SP2" "Windows XP with SP3")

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
        if(NOT version IN_LIST windows_up_to_xp)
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
