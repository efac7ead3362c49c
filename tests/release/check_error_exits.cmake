# The compact runtime (cmake/compact_runtime/) defines every function that
# libstdc++'s functexcept.o defines, in the shipped program's toolchain: a
# call of one that it lacked would bring functexcept.o into the link, and
# with it a second definition of each of the others.
# Arguments: TOOLCHAIN (the shipped program's toolchain file), NM (binutils'
# nm for the target), RUNTIME (the compact runtime's folder), WORK (a folder
# of the test's own).
cmake_policy(VERSION 3.25)
include(${TOOLCHAIN})

# The names of the functions an object or library member defines, demangled.
function(defined_functions nm_output member out)
    string(REPLACE "\n" ";" lines "${nm_output}")
    set(names "")
    foreach(line IN LISTS lines)
        if(line MATCHES "${member}[0-9a-f]+ T (.+)$")
            list(APPEND names "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    list(SORT names)
    set(${out} "${names}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.a
    OUTPUT_VARIABLE library OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${NM} -A -C --defined-only ${library}
    OUTPUT_VARIABLE symbols ERROR_QUIET RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${library}")
endif()
defined_functions("${symbols}" ":functexcept\\.o:" library_functions)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(GLOB sources ${RUNTIME}/*.cpp)
set(runtime_functions "")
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
    defined_functions("${symbols}" ":" functions)
    list(APPEND runtime_functions ${functions})
endforeach()
file(REMOVE_RECURSE ${WORK})

message(STATUS "functexcept.o of ${library} defines:")
set(missing "")
foreach(function IN LISTS library_functions)
    if(function IN_LIST runtime_functions)
        message(STATUS "  ${function}: in the compact runtime too")
    else()
        message(STATUS "  ${function}: NOT in the compact runtime")
        list(APPEND missing "${function}")
    endif()
endforeach()
list(LENGTH library_functions defined_count)
if(defined_count EQUAL 0)
    message(FATAL_ERROR "no function of functexcept.o read from ${library}")
endif()
if(missing)
    list(JOIN missing "\n  " report)
    message(FATAL_ERROR "defined by libstdc++'s functexcept.o, not by ${RUNTIME}: a call of "
                        "one brings functexcept.o back, and the link fails on the others, "
                        "defined twice; define it there:\n  ${report}")
endif()
