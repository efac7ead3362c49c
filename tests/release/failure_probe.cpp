// Fails in the way its argument names, built with the code generation, the
// protections and the C++ runtime of the shipped program, and reports on
// stderr what std::terminate was called with before the library's handler
// ends the process, and every handler of the process that an exception
// reaches: after a failed stack check or checked copy, none may run.
//   out-of-memory   std::wstring blocks reserved until operator new fails
//   above-max-size  a std::wstring of max_size() units, one past what the
//                   allocator serves once the terminator is added
//   too-long        a std::wstring longer than max_size()
//   null-string     a std::wstring built from a null pointer, which the
//                   library reports as a std::logic_error
//   stack-overrun   a copy past the end of an array on the stack, which the
//                   stack protector must catch before the function returns
//   fortified-copy  a memcpy past the end of an array whose size the
//                   compiler knows, which _FORTIFY_SOURCE must catch
//   stack-guard     no failure: prints the guard that the stack protector
//                   compares canaries with, which start-up must have set
// A failure named with the suffix -before-windows-8 fails as the program
// does on Windows before 8, which has no __fastfail: kernel32's
// IsProcessorFeaturePresent answers, as there, that it is not present.
// Whatever the failure, a call of the runtime's to TerminateProcess is
// recorded on stderr before it is made, so that the runner can tell that
// road from __fastfail's.
#include <cxxabi.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <typeinfo>

extern "C" std::uintptr_t __stack_chk_guard;
// The slots of the import table through which the program's runtime calls
// IsProcessorFeaturePresent and TerminateProcess.
extern "C" BOOL(WINAPI* FeatureImport)(DWORD) asm("__imp__IsProcessorFeaturePresent@4");
extern "C" BOOL(WINAPI* TerminateImport)(HANDLE, UINT) asm("__imp__TerminateProcess@8");

namespace {

std::terminate_handler libraryHandler = nullptr;

void ReportThenEndAsTheLibraryDoes() {
    const std::type_info* exception = abi::__cxa_current_exception_type();
    std::fprintf(stderr, "std::terminate with %s\n",
                 exception != nullptr ? exception->name() : "no exception");
    std::fflush(stderr);
    libraryHandler();
}

void ReportHandler(const char* handler, const EXCEPTION_POINTERS* exception) {
    std::fprintf(stderr, "a handler of the process ran: %s, exception 0x%08lX\n", handler,
                 exception->ExceptionRecord->ExceptionCode);
    std::fflush(stderr);
}

// The first handler that user-mode dispatch calls, before the SEH chain.
LONG WINAPI ReportVectored(EXCEPTION_POINTERS* exception) {
    ReportHandler("vectored", exception);
    return EXCEPTION_CONTINUE_SEARCH;
}

// The last: it ends the process with the exception's code, as Windows does
// when no debugger is set up. Under Wine a debugger is: it ends the process
// itself, at times with exit code 0.
LONG WINAPI ReportUnhandled(EXCEPTION_POINTERS* exception) {
    ReportHandler("unhandled-exception filter", exception);
    return EXCEPTION_EXECUTE_HANDLER;
}

BOOL WINAPI NoFeature(DWORD) { return FALSE; }

// Kernel32's TerminateProcess, and the error output, as they were at start.
BOOL(WINAPI* realTerminate)(HANDLE, UINT) = nullptr;
HANDLE errorOutput = nullptr;

// Says that TerminateProcess was reached, and with which code, then makes
// the call. A constant report: the stack may have been overrun.
BOOL WINAPI RecordTerminate(HANDLE process, UINT code) {
    static const char reached[] = "TerminateProcess reached with 0xC0000409\n";
    static const char other[] = "TerminateProcess reached with another code\n";
    const bool overrun = code == 0xC0000409u;
    DWORD written = 0;
    WriteFile(errorOutput, overrun ? reached : other,
              overrun ? sizeof reached - 1 : sizeof other - 1, &written, nullptr);
    return realTerminate(process, code);
}

// Points an import of the probe's own import table at another function.
template <typename Function> void Redirect(Function& slot, Function to) {
    DWORD access = 0;
    VirtualProtect(&slot, sizeof slot, PAGE_READWRITE, &access);
    slot = to;
    VirtualProtect(&slot, sizeof slot, access, &access);
}

void RunOutOfMemory() {
    // Reserved and never written: the address space of a 32-bit process runs
    // out long before the machine's memory does.
    static std::wstring blocks[32];
    for (std::wstring& block : blocks) block.reserve(block.max_size() / 4);
}

void ReserveMaxSize() {
    std::wstring text;
    text.reserve(text.max_size());
}

void ReservePastMaxSize() {
    std::wstring text;
    text.reserve(text.max_size() + 1);
}

// The pointer is null, which the compiler cannot know: it depends on the
// command line.
[[gnu::noinline]] void BuildFromNull(const char* failure) {
    const wchar_t* const text = std::strlen(failure) > 0 ? nullptr : L"never";
    const std::wstring built(text);
    std::fprintf(stderr, "built %u units\n", built.size());
}

// The length comes from the command line, so that the compiler cannot see
// the overrun. The copy runs one byte at a time: a memcpy would be the
// fortified one, which would catch it first. What was copied is written
// out, so that the copy is not left out as unused.
[[gnu::noinline]] void OverrunStackBuffer(const char* text, std::size_t length) {
    char buffer[16];
    for (std::size_t i = 0; i < length; ++i) buffer[i] = text[i % 8];
    std::fwrite(buffer, 1, sizeof buffer, stderr);
    std::fprintf(stderr, "\ncopied %u bytes into 16\n", length);
}

[[gnu::noinline]] void CopyWithMemcpy(const char* text, std::size_t length) {
    char source[64] = {};
    std::memcpy(source, text, std::strlen(text) < 8 ? std::strlen(text) : 8);
    char buffer[16];
    std::fprintf(stderr, "copying %u bytes into 16\n", length);
    std::memcpy(buffer, source, length);
    std::fwrite(buffer, 1, sizeof buffer, stderr);
    std::fprintf(stderr, "\ncopied %u bytes into 16\n", length);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    libraryHandler = std::set_terminate(ReportThenEndAsTheLibraryDoes);
    AddVectoredExceptionHandler(1, ReportVectored);
    SetUnhandledExceptionFilter(ReportUnhandled);
    errorOutput = GetStdHandle(STD_ERROR_HANDLE);
    realTerminate = TerminateImport;
    Redirect(TerminateImport, RecordTerminate);
    std::string failure(argv[1]);
    static constexpr char BeforeWindows8[] = "-before-windows-8";
    if (failure.ends_with(BeforeWindows8)) {
        failure.resize(failure.size() - (sizeof BeforeWindows8 - 1));
        Redirect(FeatureImport, NoFeature);
    }
    if (failure == "out-of-memory") RunOutOfMemory();
    if (failure == "above-max-size") ReserveMaxSize();
    if (failure == "too-long") ReservePastMaxSize();
    if (failure == "null-string") BuildFromNull(failure.c_str());
    // A length the compiler cannot know, at least 26 bytes past the 16 of
    // the buffer: far enough to reach the canary whatever the frame layout.
    const std::size_t overrun = 16 + failure.size() * 2;
    if (failure == "stack-overrun") OverrunStackBuffer(failure.c_str(), overrun);
    if (failure == "fortified-copy") CopyWithMemcpy(failure.c_str(), overrun);
    if (failure == "stack-guard") {
        std::fprintf(stderr, "stack guard 0x%08lx\n",
                     static_cast<unsigned long>(__stack_chk_guard));
        return 0;
    }
    std::fprintf(stderr, "no failure\n");
    return 0;
}
