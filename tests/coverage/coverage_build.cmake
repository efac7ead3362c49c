# Included by the "native" preset right after the top-level project() call
# (CMAKE_PROJECT_QuolbeChannel_INCLUDE): every object of the tier is built
# with gcov's counters, and once the whole top-level list has run, a last
# test, coverage_report, reads them with gcovr after every other test of the
# tier. It counts the program's own code only: the folders of quolbe_core's
# sources and of the entry point, not the tests, the layer or the art tool.
# Its report (coverage_report.cmake) is in build/native/coverage/.
find_program(QUOLBE_GCOVR gcovr REQUIRED)
add_compile_options(--coverage)
add_link_options(--coverage)

# The counters of an earlier run are removed by every build, so that a run
# counts what its own tests ran.
add_custom_target(coverage_reset ALL
    COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR}
            -P ${CMAKE_CURRENT_LIST_DIR}/coverage_reset.cmake
    VERBATIM)

# The tests of a directory and of those below it.
function(quolbe_tests_below directory out)
    get_property(tests DIRECTORY ${directory} PROPERTY TESTS)
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        quolbe_tests_below(${subdirectory} below)
        list(APPEND tests ${below})
    endforeach()
    set(${out} ${tests} PARENT_SCOPE)
endfunction()

function(quolbe_add_coverage_report)
    get_target_property(sources quolbe_core SOURCES)
    list(APPEND sources ${QUOLBE_ENTRY_SOURCE})
    set(filters "")
    foreach(source IN LISTS sources)
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${PROJECT_SOURCE_DIR} NORMALIZE)
        cmake_path(GET source PARENT_PATH folder)
        # gcovr takes a filter that starts with / as an absolute path.
        string(REGEX REPLACE "([][+.*()^$?{}|\\])" "\\\\\\1" folder "${folder}")
        list(APPEND filters "${folder}/")
    endforeach()
    list(REMOVE_DUPLICATES filters)
    quolbe_tests_below(${PROJECT_SOURCE_DIR} tests)
    add_test(NAME coverage_report
        COMMAND ${CMAKE_COMMAND} -DGCOVR=${QUOLBE_GCOVR} -DROOT=${PROJECT_SOURCE_DIR}
                -DBUILD=${CMAKE_BINARY_DIR} "-DFILTERS=${filters}"
                -DOUTPUT=${CMAKE_BINARY_DIR}/coverage
                -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/coverage_report.cmake)
    set_tests_properties(coverage_report PROPERTIES DEPENDS "${tests}")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL quolbe_add_coverage_report)
