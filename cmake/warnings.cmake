# The warnings every compile of the project's own code is held to, as
# errors: in every tier, in the shipped program's sub-build, and in the
# fuzzers' build (tests/fuzz). The platform's headers and GoogleTest's are
# system headers, where no warning is reported.
#   QUOLBE_WARNING_OPTIONS  the options, for GCC and clang alike
#   quolbe_warnings         an interface library that adds them
include_guard(GLOBAL)

set(QUOLBE_WARNING_OPTIONS
    -Werror -Wall -Wextra -Wpedantic
    # Values that change as they are converted: the Win32 types are of many
    # widths and signs, and a silent narrowing is a wrong length or handle.
    -Wconversion -Wsign-conversion
    -Wshadow -Wcast-qual -Wundef -Wformat=2 -Wnull-dereference
    -Wmissing-declarations
    "$<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast;-Wnon-virtual-dtor;-Woverloaded-virtual;-Wextra-semi>"
    # GCC's own: clang has none of them.
    "$<$<C_COMPILER_ID:GNU>:$<$<COMPILE_LANGUAGE:C>:-Wduplicated-cond;-Wduplicated-branches;-Wlogical-op>>"
    "$<$<CXX_COMPILER_ID:GNU>:$<$<COMPILE_LANGUAGE:CXX>:-Wduplicated-cond;-Wduplicated-branches;-Wlogical-op;-Wuseless-cast>>")

add_library(quolbe_warnings INTERFACE)
target_compile_options(quolbe_warnings INTERFACE ${QUOLBE_WARNING_OPTIONS})
