# The compact runtime (runtime/) defines every function and
# datum of each library object file it stands in for, in the shipped
# program's toolchain: a use of one that it lacked would bring that object
# file into the link, and with it a second definition of each of the others.
# Arguments: TOOLCHAIN (the shipped program's toolchain file), NM (binutils'
# nm for the target), RUNTIME (the compact runtime's folder), WORK (a folder
# of the test's own).
cmake_policy(VERSION 3.25)
include(${TOOLCHAIN})

# library | its object file that the compact runtime stands in for
set(stand_ins
    "libstdc++.a|functexcept.o"
    "libssp.a|ssp.o")

# The names of the functions (T) and data (D, B) that the members of an nm
# listing (nm -A -C) matching `member` define, demangled.
function(defined_names nm_output member out)
    string(REPLACE "\n" ";" lines "${nm_output}")
    set(names "")
    foreach(line IN LISTS lines)
        if(line MATCHES "${member}[0-9a-f]+ [TDB] (.+)$")
            list(APPEND names "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    list(SORT names)
    set(${out} "${names}" PARENT_SCOPE)
endfunction()

# What the compact runtime defines.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(GLOB sources ${RUNTIME}/*.cpp)
set(runtime_names "")
foreach(source IN LISTS sources)
    get_filename_component(name ${source} NAME_WE)
    execute_process(
        COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fexceptions -c ${source} -o ${WORK}/${name}.o
        RESULT_VARIABLE result ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${CMAKE_CXX_COMPILER} failed on ${source}:\n${errors}")
    endif()
    execute_process(COMMAND ${NM} -A -C --defined-only ${WORK}/${name}.o
        OUTPUT_VARIABLE symbols)
    defined_names("${symbols}" ":" names)
    list(APPEND runtime_names ${names})
endforeach()
file(REMOVE_RECURSE ${WORK})

set(missing "")
foreach(stand_in IN LISTS stand_ins)
    string(REPLACE "|" ";" stand_in "${stand_in}")
    list(GET stand_in 0 library_name)
    list(GET stand_in 1 member)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${library_name}
        OUTPUT_VARIABLE library OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${NM} -A -C --defined-only ${library}
        OUTPUT_VARIABLE symbols ERROR_QUIET RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${NM} failed on ${library}")
    endif()
    string(REPLACE "." "\\." member_pattern "${member}")
    defined_names("${symbols}" ":${member_pattern}:" library_names)
    if(NOT library_names)
        message(FATAL_ERROR "nothing that ${member} defines read from ${library}")
    endif()
    message(STATUS "${member} of ${library} defines:")
    foreach(name IN LISTS library_names)
        if(name IN_LIST runtime_names)
            message(STATUS "  ${name}: in the compact runtime too")
        else()
            message(STATUS "  ${name}: NOT in the compact runtime")
            list(APPEND missing "${name} (${member})")
        endif()
    endforeach()
endforeach()
if(missing)
    list(JOIN missing "\n  " report)
    message(FATAL_ERROR "defined by the library's object file, not by ${RUNTIME}: a use of "
                        "one brings that object file back, and the link fails on the others, "
                        "defined twice; define it there:\n  ${report}")
endif()
