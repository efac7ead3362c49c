# Cross build of the 32-bit Windows program with mingw-w64.
# QUOLBE_THREAD_MODEL picks the compilers: posix (the default) for the test
# programs, as GoogleTest builds only with their C++ runtime; win32 for the
# shipped program, whose runtime needs nothing newer than Windows XP.
if(NOT DEFINED QUOLBE_THREAD_MODEL)
    set(QUOLBE_THREAD_MODEL posix)
endif()
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-${QUOLBE_THREAD_MODEL})
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-${QUOLBE_THREAD_MODEL})
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test binaries run under Wine; the tests set WINEPREFIX to a prefix of the
# build's own.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
