// A program built as the shipped one is, for the release check of the
// protections to judge. Each fixture's build leaves one protection out, or
// adds by a define something that the check must refuse
// (tests/release/CMakeLists.txt). It is never run.
#include <cstdio>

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
[[gnu::noinline]] int FormatLength(int value) {
    char text[32];
    return std::snprintf(text, sizeof text, "%d", value);
}

}  // namespace

int main(int argc, char**) {
    int result = FormatLength(argc);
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
