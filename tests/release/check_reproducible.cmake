# A copy of the source tree, in a folder of another name and depth, builds
# the shipped program as scripts/release.sh does, in a shell whose compiler
# and linker flags would change the program's bytes if the build took them,
# into the same bytes as the program this build's tests drive.
# Arguments: SOURCE (the checkout), SHIPPED (this build's shipped program),
# WORK (a folder of the test's own; removed before and after).

# Flags each of which changes the bytes when the shipped program's build
# takes it: the library's assertions and another frame layout in the code, a
# larger file alignment in the link.
set(flags_of_a_shell
    "CFLAGS=-fomit-frame-pointer"
    "CXXFLAGS=-D_GLIBCXX_ASSERTIONS -fomit-frame-pointer"
    "LDFLAGS=-Wl,--file-alignment=0x1000"
    "RCFLAGS=-DQUOLBE_FROM_THE_SHELL")
set(environment ${CMAKE_COMMAND} -E env ${flags_of_a_shell})
set(tree ${WORK}/another/copy-of-the-tree)

file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/copy_checkout.sh ${SOURCE} ${tree}
    RESULT_VARIABLE result)
if(result EQUAL 0)
    execute_process(COMMAND ${environment} ${CMAKE_COMMAND} --preset win32 -DBUILD_TESTING=OFF
        WORKING_DIRECTORY ${tree} OUTPUT_QUIET RESULT_VARIABLE result)
endif()
if(result EQUAL 0)
    execute_process(
        COMMAND ${environment} ${CMAKE_COMMAND} --build --preset win32 --target quolbe_shipped
        WORKING_DIRECTORY ${tree} OUTPUT_QUIET RESULT_VARIABLE result)
endif()
if(NOT result EQUAL 0)
    file(REMOVE_RECURSE ${WORK})
    message(FATAL_ERROR "copying the checkout to ${tree} or building it there failed")
endif()

set(copy ${tree}/build/win32/shipped/QuolbeChannel.exe)
foreach(exe ${copy} ${SHIPPED})
    file(SHA256 ${exe} sum)
    message(STATUS "${sum}  ${exe}")
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${copy} ${SHIPPED}
    RESULT_VARIABLE differ)
file(REMOVE_RECURSE ${WORK})
if(NOT differ EQUAL 0)
    message(FATAL_ERROR "the copy's build differs from the program the tests drive: its "
                        "folder, or the flags of its shell (${flags_of_a_shell}), may have "
                        "reached the shipped program")
endif()
