// The ends of a failed stack check or checked copy, as the compact
// runtime's stack protector has them (runtime/stack_protector.cpp), but for
// one fault that a define plants, which the checks of the failure exit must
// refuse (tests/release/CMakeLists.txt):
//   QUOLBE_FIXTURE_INVERTED_FEATURE_TEST  int 0x29 where the processor
//       feature is absent, as before Windows 8, whose kernels dispatch it
//       to the process's handlers; TerminateProcess where it is there
//   QUOLBE_FIXTURE_REPORT_FIRST  a report written to the console through
//       the C runtime, on the overrun stack, before the process ends
// It defines every symbol of libssp's ssp.o, as that runtime does, so that
// a probe linked with it takes none of libssp's.
#include <windows.h>
#if defined(QUOLBE_FIXTURE_REPORT_FIRST)
#include <fcntl.h>
#include <io.h>
#endif

#include <cstdint>

namespace {

[[gnu::noreturn]] void EndAsStackBufferOverrun() {
#if defined(QUOLBE_FIXTURE_REPORT_FIRST)
    static const char report[] = "*** stack smashing detected ***: terminated\n";
    const int console = _open("CONOUT$", _O_WRONLY);
    if (console != -1) {
        _write(console, report, sizeof report - 1);
        _close(console);
    }
#endif
#if defined(QUOLBE_FIXTURE_INVERTED_FEATURE_TEST)
    if (!IsProcessorFeaturePresent(PF_FASTFAIL_AVAILABLE)) {
#else
    if (IsProcessorFeaturePresent(PF_FASTFAIL_AVAILABLE)) {
#endif
        asm volatile("int $0x29" : : "c"(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE) : "memory");
    }
    TerminateProcess(GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
    __builtin_trap();
}

}  // namespace

extern "C" {

// The toolchain's own names, reserved to it.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
std::uintptr_t __stack_chk_guard = 0xBB40E64E;
[[gnu::noreturn]] void __stack_chk_fail();
[[gnu::noreturn]] void __stack_chk_fail_local();
[[gnu::noreturn]] void __stack_chk_fail() { EndAsStackBufferOverrun(); }
[[gnu::noreturn]] void __stack_chk_fail_local() { EndAsStackBufferOverrun(); }
[[gnu::noreturn]] void __chk_fail() { EndAsStackBufferOverrun(); }
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

}  // extern "C"
