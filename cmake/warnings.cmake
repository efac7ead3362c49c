# The warnings every compile of the project's own code is held to, as
# errors: in every tier, in the shipped program's sub-build, in the fuzzers'
# build (tests/fuzz) and in clang's compile for Windows (tests/tidy). The
# platform's headers and GoogleTest's are system headers, where no warning
# is reported.
#   QUOLBE_WARNINGS      C and C++, GCC and clang
#   QUOLBE_CXX_WARNINGS  C++ only, GCC and clang
#   QUOLBE_GCC_WARNINGS  GCC's own, which clang has not
#   quolbe_warnings      an interface library that adds those of its
#                        compiler and language
include_guard(GLOBAL)

set(QUOLBE_WARNINGS
    -Werror -Wall -Wextra -Wpedantic
    # Values that change as they are converted: the Win32 types are of many
    # widths and signs, and a silent narrowing is a wrong length or handle.
    -Wconversion -Wsign-conversion
    -Wshadow -Wcast-qual -Wundef -Wformat=2 -Wnull-dereference
    -Wmissing-declarations)
set(QUOLBE_CXX_WARNINGS -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual -Wextra-semi)
set(QUOLBE_GCC_WARNINGS -Wduplicated-cond -Wduplicated-branches -Wlogical-op)

add_library(quolbe_warnings INTERFACE)
target_compile_options(quolbe_warnings INTERFACE ${QUOLBE_WARNINGS}
    "$<$<COMPILE_LANGUAGE:CXX>:${QUOLBE_CXX_WARNINGS}>"
    "$<$<C_COMPILER_ID:GNU>:$<$<COMPILE_LANGUAGE:C>:${QUOLBE_GCC_WARNINGS}>>"
    "$<$<CXX_COMPILER_ID:GNU>:$<$<COMPILE_LANGUAGE:CXX>:${QUOLBE_GCC_WARNINGS};-Wuseless-cast>>")
