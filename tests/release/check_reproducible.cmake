# Two copies of the source tree, in two folders of different names and
# depths, build the shipped program as scripts/release.sh does, into the same
# bytes as each other and as the program this build's tests drive. The
# second copy builds in a shell whose compiler and linker flags would change
# the program's bytes if the build took them.
# Arguments: SOURCE (the checkout), SHIPPED (this build's shipped program),
# WORK (a folder of the test's own; removed before and after).
find_package(Git QUIET)
if(NOT Git_FOUND)
    message(FATAL_ERROR "git is needed to list the sources")
endif()
# Tracked files and new ones not ignored: the tree as it would be committed.
execute_process(COMMAND ${GIT_EXECUTABLE} ls-files --cached --others --exclude-standard
    WORKING_DIRECTORY ${SOURCE} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${SOURCE} is not a git checkout")
endif()
string(REPLACE "\n" ";" files "${listing}")

# Flags each of which changes the bytes when the shipped program's build
# takes it: the library's assertions and another frame layout in the code, a
# larger file alignment in the link.
set(flags_of_a_shell
    "CFLAGS=-fomit-frame-pointer"
    "CXXFLAGS=-D_GLIBCXX_ASSERTIONS -fomit-frame-pointer"
    "LDFLAGS=-Wl,--file-alignment=0x1000"
    "RCFLAGS=-DQUOLBE_FROM_THE_SHELL")

# build_copy(tree exe_variable [environment...])
function(build_copy tree exe_variable)
    set(environment ${CMAKE_COMMAND} -E env ${ARGN})
    foreach(file IN LISTS files)
        # A tracked file deleted in the checkout is not part of the tree.
        if(file STREQUAL "" OR NOT EXISTS ${SOURCE}/${file})
            continue()
        endif()
        get_filename_component(folder ${tree}/${file} DIRECTORY)
        file(MAKE_DIRECTORY ${folder})
        file(COPY_FILE ${SOURCE}/${file} ${tree}/${file})
    endforeach()
    execute_process(COMMAND ${environment} ${CMAKE_COMMAND} --preset win32 -DBUILD_TESTING=OFF
        WORKING_DIRECTORY ${tree} OUTPUT_QUIET RESULT_VARIABLE result)
    if(result EQUAL 0)
        execute_process(
            COMMAND ${environment} ${CMAKE_COMMAND} --build --preset win32 --target quolbe_shipped
            WORKING_DIRECTORY ${tree} OUTPUT_QUIET RESULT_VARIABLE result)
    endif()
    if(NOT result EQUAL 0)
        file(REMOVE_RECURSE ${WORK})
        message(FATAL_ERROR "the build in ${tree} failed")
    endif()
    set(${exe_variable} ${tree}/build/win32/shipped/QuolbeChannel.exe PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
build_copy(${WORK}/first first)
build_copy(${WORK}/second/copy-of-the-tree second ${flags_of_a_shell})

foreach(exe ${first} ${second} ${SHIPPED})
    file(SHA256 ${exe} sum)
    message(STATUS "${sum}  ${exe}")
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${first} ${second}
    RESULT_VARIABLE differ)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${first} ${SHIPPED}
    RESULT_VARIABLE differFromTested)
file(REMOVE_RECURSE ${WORK})
if(NOT differ EQUAL 0)
    message(FATAL_ERROR "the two builds differ: the flags of the second one's shell "
                        "(${flags_of_a_shell}) may have reached the shipped program")
endif()
if(NOT differFromTested EQUAL 0)
    message(FATAL_ERROR "the release build differs from the program the tests drive")
endif()
