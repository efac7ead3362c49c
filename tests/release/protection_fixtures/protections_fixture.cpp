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

// An array on the stack: a function that the stack protector guards.
#if defined(QUOLBE_FIXTURE_PRAGMA_NO_STACK_PROTECTOR)
#pragma GCC push_options
#pragma GCC optimize("no-stack-protector")
#endif
#if defined(QUOLBE_FIXTURE_ATTRIBUTE_NO_STACK_PROTECTOR)
__attribute__((no_stack_protector))
#endif
[[gnu::noinline]] int FormatLength(int value) {
    char text[32];
    return std::snprintf(text, sizeof text, "%d", value);
}
#if defined(QUOLBE_FIXTURE_PRAGMA_NO_STACK_PROTECTOR)
#pragma GCC pop_options
#endif

// A copy of a length the compiler cannot know into an array of a size it
// knows: a checked copy.
[[gnu::noinline]] int CopyLength(const char* text) {
    char copy[16];
    std::memcpy(copy, text, std::strlen(text));
    return copy[0];
}

}  // namespace

int main(int argc, char** argv) {
    int result = FormatLength(argc) + CopyLength(argv[0]);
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
