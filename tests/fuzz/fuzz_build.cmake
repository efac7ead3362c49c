# Included by the "fuzz" preset right after the top-level project() call
# (CMAKE_PROJECT_QuolbeChannel_INCLUDE), so that the fuzzers join the build
# without the top-level list naming them. Only the fuzz targets are built by
# that preset; the rest of the tree is configured but left alone.
add_subdirectory(${CMAKE_CURRENT_LIST_DIR} ${CMAKE_BINARY_DIR}/fuzzers)
