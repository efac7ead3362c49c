# Included by the "tidy" preset right after the top-level project() call
# (CMAKE_PROJECT_QuolbeChannel_INCLUDE). The checks join the build once the
# whole top-level list has run, so that they read the program's and the
# layer's sources from their targets. Only the checks' target is built by
# that preset; the rest of the tree is configured but left alone.
# (A deferred call's arguments are read when it runs.)
set(QUOLBE_TIDY_CHECKS ${CMAKE_CURRENT_LIST_DIR}/tidy_checks.cmake)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL include ${QUOLBE_TIDY_CHECKS})
