#include <windows.h>
#include <x86intrin.h>

#include <cstdint>

// The stack protector's runtime, in place of libssp's ssp.o: the guard that
// every canary is compared with, and the ends of a failed check, which
// libssp's checked copies (_FORTIFY_SOURCE's __memcpy_chk and the others)
// call too. libssp sets its guard with CryptoAPI, and so imports
// CryptAcquireContextA and its kin from advapi32.dll, which on Windows 7 and
// later forwards them to cryptsp.dll. The loader resolves those imports as
// the process starts, before the program limits its DLL search
// (app/dll_search.h), and looks for cryptsp.dll in the program's own folder
// first: a DLL planted in a downloads folder would run in the elevated copy.
// This guard comes from kernel32.dll and the processor alone, from what
// Visual C++'s /GS cookie is made of on 32-bit x86, and the cycle counter:
// no DLL is loaded for it, and it is not cryptographic randomness. Every
// symbol of ssp.o is defined here, so that nothing brings that object back
// (release_compact_runtime_covers_its_stand_ins).

namespace {

// Ends the process at once, as Visual C++'s /GS does: nothing runs on the
// stack that an overrun has written, neither a report (a GUI program has no
// console to write one to, and a call into the C runtime there could fault)
// nor any handler of the process: the SEH chain, the vectored handlers, the
// C runtime's filter and the unhandled-exception filter would all run
// there, and any of them may have been overwritten. __fastfail (int 0x29,
// Windows 8 on) ends the process in the kernel, with no user-mode dispatch;
// Windows Error Reporting still sees the code. Before Windows 8 the
// processor feature is absent and int 0x29 would be dispatched to the
// process's handlers as any exception is, so TerminateProcess ends the
// process at once. Either way it ends with STATUS_STACK_BUFFER_OVERRUN,
// 0xC0000409, which crash reports and security tools look for.
[[gnu::noreturn]] void EndAsStackBufferOverrun() {
    if (IsProcessorFeaturePresent(PF_FASTFAIL_AVAILABLE)) {
        asm volatile("int $0x29" : : "c"(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE) : "memory");
    }
    TerminateProcess(GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
    // Not reached: TerminateProcess does not return for its own process.
    __builtin_trap();
}

}  // namespace

extern "C" {

// The toolchain's own names, reserved to it: its code calls them.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

// Set before any other constructor runs, and so before any function that
// the guard protects and that runs before wWinMain. Until then it keeps a
// value that is not zero.
std::uintptr_t __stack_chk_guard = 0xBB40E64E;

// GNU's noreturn, not C++'s [[noreturn]]: with _FORTIFY_SOURCE, mingw-w64's
// string.h declares __chk_fail first, with GNU's, and clang refuses a
// [[noreturn]] that is not on the first declaration.

// Called by the compiler's canary checks, and declared by no header.
[[gnu::noreturn]] void __stack_chk_fail();
[[gnu::noreturn]] void __stack_chk_fail_local();

[[gnu::noreturn]] void __stack_chk_fail() { EndAsStackBufferOverrun(); }

[[gnu::noreturn]] void __stack_chk_fail_local() { EndAsStackBufferOverrun(); }

// Called by libssp's checked copies when a copy would overrun its buffer.
[[gnu::noreturn]] void __chk_fail() { EndAsStackBufferOverrun(); }

// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

}  // extern "C"

namespace {

// Spreads every bit of its input over the whole result (MurmurHash3's
// finaliser), so that values that differ in a few bits give guards that
// differ in all of them. The __attribute__ spelling is the one that GCC
// and clang 14 both read; clang 14 ignores [[gnu::no_stack_protector]].
__attribute__((no_stack_protector)) std::uint32_t Mixed(std::uint32_t value) {
    value ^= value >> 16;
    value *= 0x85EBCA6Bu;
    value ^= value >> 13;
    value *= 0xC2B2AE35u;
    return value ^ (value >> 16);
}

// What changes from start to start: the time, the process and thread, the
// counters, and where the stack lies. Unprotected itself: its frame would
// be checked against a guard that changed while it ran.
[[gnu::constructor(101)]] __attribute__((no_stack_protector)) void SetGuard() {
    FILETIME time = {};
    GetSystemTimeAsFileTime(&time);
    LARGE_INTEGER counter = {};
    QueryPerformanceCounter(&counter);
    const std::uint64_t cycles = __rdtsc();
    const std::uint32_t parts[] = {
        time.dwLowDateTime, time.dwHighDateTime, GetCurrentProcessId(), GetCurrentThreadId(),
        GetTickCount(), counter.LowPart, static_cast<std::uint32_t>(counter.HighPart),
        static_cast<std::uint32_t>(cycles), static_cast<std::uint32_t>(cycles >> 32),
        reinterpret_cast<std::uintptr_t>(&time)};  // 32 bits wide: the runtime is i686's
    std::uint32_t guard = 0;
    for (const std::uint32_t part : parts) guard = Mixed(guard ^ part);
    if (guard != 0) __stack_chk_guard = guard;
}

}  // namespace
