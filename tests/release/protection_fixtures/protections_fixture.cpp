// A program built as the shipped one is, for the release check of the
// protections to judge. Each fixture's build leaves one protection out, or
// adds by a define something that the check must refuse
// (tests/release/CMakeLists.txt). It is never run.
#if defined(QUOLBE_FIXTURE_FORTIFY_UNDEFINED)
// Before any header: no copy of this source is checked.
#undef _FORTIFY_SOURCE
#endif
#include <cstdio>
#include <cstring>

#if defined(QUOLBE_FIXTURE_WRITABLE_CODE)
// Code in a section that is also writable.
extern "C" int WritableCode();
asm(".section .wxcode,\"wx\"\n"
    ".globl _WritableCode\n"
    "_WritableCode:\n"
    "    movl $1, %eax\n"
    "    ret\n"
    ".text\n");
#endif

#if defined(QUOLBE_FIXTURE_SHARED_DATA)
// Data in a section that every process running the program shares.
extern "C" int SharedCounter;
asm(".section .shared,\"ds\"\n"
    ".globl _SharedCounter\n"
    "_SharedCounter:\n"
    "    .long 1\n"
    ".text\n");
#endif

namespace {

#if defined(QUOLBE_FIXTURE_SEH_HANDLER)
// A structured exception handler put at the head of the thread's list
// (fs:[0]) and taken off again.
[[gnu::noinline]] void InstallHandler() {
    asm volatile(
        "pushl $0\n"
        "pushl %%fs:0\n"
        "movl %%esp, %%fs:0\n"
        "movl (%%esp), %%eax\n"
        "movl %%eax, %%fs:0\n"
        "addl $8, %%esp\n" ::: "eax", "memory");
}
#endif

// An array on the stack: a function that the stack protector guards. Each
// of these defines takes its canary away, in one of the spellings that GCC
// reads: a pragma, _Pragma, the no_stack_protector attribute, and the
// optimize attribute with its argument in any form.
#if defined(QUOLBE_FIXTURE_PRAGMA_NO_STACK_PROTECTOR)
#pragma GCC push_options
#pragma GCC optimize("no-stack-protector")
#elif defined(QUOLBE_FIXTURE_PRAGMA_OPTION_NO_STACK_PROTECTOR)
#pragma GCC push_options
#pragma GCC optimize "-fno-stack-protector"
#elif defined(QUOLBE_FIXTURE_OPERATOR_PRAGMA_NO_STACK_PROTECTOR)
#define QUOLBE_UNPROTECTED _Pragma("GCC push_options") _Pragma("GCC optimize(\"no-stack-protector\")")
QUOLBE_UNPROTECTED
#endif
#if defined(QUOLBE_FIXTURE_ATTRIBUTE_NO_STACK_PROTECTOR)
__attribute__((no_stack_protector))
#elif defined(QUOLBE_FIXTURE_STANDARD_ATTRIBUTE_NO_STACK_PROTECTOR)
[[gnu::no_stack_protector]]
#elif defined(QUOLBE_FIXTURE_OPTIMIZE_ATTRIBUTE)
__attribute__((optimize("no-stack-protector")))
#elif defined(QUOLBE_FIXTURE_OPTIMIZE_ATTRIBUTE_PARENTHESISED)
__attribute__((optimize(("no-stack-protector"))))
#elif defined(QUOLBE_FIXTURE_OPTIMIZE_ATTRIBUTE_OPTION)
__attribute__((optimize("-fno-stack-protector")))
#elif defined(QUOLBE_FIXTURE_OPTIMIZE_ATTRIBUTE_ARGUMENTS)
__attribute__((__optimize__("Os", "no-" "stack-protector")))
#elif defined(QUOLBE_FIXTURE_STANDARD_OPTIMIZE_ATTRIBUTE)
[[gnu::optimize("Os,no-stack-protector")]]
#elif defined(QUOLBE_FIXTURE_USING_OPTIMIZE_ATTRIBUTE)
[[using gnu: optimize((("no-stack-protector")))]]
#endif
[[gnu::noinline]] int FormatLength(int value) {
    char text[32];
    return std::snprintf(text, sizeof text, "%d", value);
}
#if defined(QUOLBE_FIXTURE_PRAGMA_NO_STACK_PROTECTOR) || \
    defined(QUOLBE_FIXTURE_PRAGMA_OPTION_NO_STACK_PROTECTOR)
#pragma GCC pop_options
#elif defined(QUOLBE_FIXTURE_OPERATOR_PRAGMA_NO_STACK_PROTECTOR)
_Pragma("GCC pop_options")
#endif

// A copy of a length the compiler cannot know into an array of a size it
// knows: a checked copy.
[[gnu::noinline]] int CopyLength(const char* text) {
    char copy[16];
    std::memcpy(copy, text, std::strlen(text));
    return copy[0];
}

}  // namespace

#if defined(QUOLBE_FIXTURE_C_SOURCE)
// In a C source of the program (c_source.c).
extern "C" int FormatLengthInC(int value);
#elif defined(QUOLBE_FIXTURE_OTHER_LIBRARY)
// In another library of the program's (other_library.cpp).
int FormatLengthElsewhere(int value);
#elif defined(QUOLBE_FIXTURE_UNLISTED_OBJECT)
// In an object that no compile command of the build made
// (unlisted_object.cpp).
int FormatLengthUnlisted(int value);
#endif

int main(int argc, char** argv) {
    int result = FormatLength(argc) + CopyLength(argv[0]);
#if defined(QUOLBE_FIXTURE_C_SOURCE)
    result += FormatLengthInC(argc);
#elif defined(QUOLBE_FIXTURE_OTHER_LIBRARY)
    result += FormatLengthElsewhere(argc);
#elif defined(QUOLBE_FIXTURE_UNLISTED_OBJECT)
    result += FormatLengthUnlisted(argc);
#endif
#if defined(QUOLBE_FIXTURE_SEH_HANDLER)
    InstallHandler();
#endif
#if defined(QUOLBE_FIXTURE_WRITABLE_CODE)
    result += WritableCode();
#endif
#if defined(QUOLBE_FIXTURE_SHARED_DATA)
    result += SharedCounter;
#endif
    return result;
}
