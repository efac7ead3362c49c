# The shipped program, built from this same source tree in a build of its
# own with the win32 thread model's compilers: their C++ runtime needs
# nothing newer than Windows XP, while the test programs here need the posix
# ones for GoogleTest. The sub-build also builds the programs that must be
# built exactly as the shipped one is (the release tests' failure probe,
# library uses and protections' fixtures, the benchmark's baseline
# dialogs). It is rebuilt on every build, so that a change to any source
# reaches it.
#
# Its bytes come from the sources and the toolchain alone. CMake would take
# CFLAGS, CXXFLAGS, LDFLAGS and RCFLAGS from the environment at the
# sub-build's first configure, so a developer's shell could change what
# ships: their variables are set empty on every configure (their defaults
# with these compilers), which also replaces whatever an earlier configure
# left in the sub-build's cache. The test programs of this build still take
# the environment's flags.
#
# For the rest of this build:
#   QUOLBE_SHIPPED_DIR        the sub-build's folder
#   QUOLBE_SHIPPED_EXE        the shipped QuolbeChannel.exe, the bytes every
#                             test of the program drives and
#                             scripts/release.sh ships
#   QUOLBE_SHIPPED_TOOLCHAIN  the sub-build's toolchain file
#   quolbe_shipped            the target that builds them
include(ExternalProject)

set(QUOLBE_SHIPPED_DIR ${CMAKE_BINARY_DIR}/shipped)
set(QUOLBE_SHIPPED_EXE ${QUOLBE_SHIPPED_DIR}/QuolbeChannel.exe)
set(QUOLBE_SHIPPED_TOOLCHAIN ${PROJECT_SOURCE_DIR}/cmake/i686-w64-mingw32-win32-threads.cmake)

ExternalProject_Add(quolbe_shipped
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${QUOLBE_SHIPPED_DIR}
    PREFIX ${CMAKE_BINARY_DIR}/shipped-steps
    CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${QUOLBE_SHIPPED_TOOLCHAIN}
        -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
        -DQUOLBE_SHIPPED_ONLY=ON
        -DBUILD_TESTING=${BUILD_TESTING}
        -DCMAKE_C_FLAGS=
        -DCMAKE_CXX_FLAGS=
        -DCMAKE_RC_FLAGS=
        -DCMAKE_EXE_LINKER_FLAGS=
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${QUOLBE_SHIPPED_EXE}
        ${QUOLBE_SHIPPED_DIR}/tests/release/failure_probe.exe
        ${QUOLBE_SHIPPED_DIR}/tests/release/library_uses.exe
        ${QUOLBE_SHIPPED_DIR}/tests/release/protections_complete.exe
        ${QUOLBE_SHIPPED_DIR}/tests/benchmark/minimum_dialog.exe
        ${QUOLBE_SHIPPED_DIR}/tests/benchmark/baseline_dialog.exe)
