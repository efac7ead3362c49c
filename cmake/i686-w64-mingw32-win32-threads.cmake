# The shipped program's toolchain: the -win32 mingw-w64 compilers, whose C++
# runtime brings no POSIX threads library (winpthreads imports functions
# that Windows XP lacks, and the program runs one thread).
set(QUOLBE_THREAD_MODEL win32)
include(${CMAKE_CURRENT_LIST_DIR}/i686-w64-mingw32.cmake)
