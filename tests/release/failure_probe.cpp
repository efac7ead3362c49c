// Fails in the way its argument names, built with the code generation, the
// protections and the C++ runtime of the shipped program, and reports on
// stderr what std::terminate was called with before the library's handler
// ends the process, or the exception that ended it: the trap that the stack
// protector and the checked copies set off once they have written their
// report on the console.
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
#include <cxxabi.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <typeinfo>

extern "C" std::uintptr_t __stack_chk_guard;

namespace {

std::terminate_handler libraryHandler = nullptr;

void ReportThenEndAsTheLibraryDoes() {
    const std::type_info* exception = abi::__cxa_current_exception_type();
    std::fprintf(stderr, "std::terminate with %s\n",
                 exception != nullptr ? exception->name() : "no exception");
    std::fflush(stderr);
    libraryHandler();
}

// Ends the process with the exception's code, as Windows does when no
// debugger is set up. Under Wine a debugger is: it ends the process itself,
// at times with exit code 0.
LONG WINAPI ReportThenEndWithTheException(EXCEPTION_POINTERS* exception) {
    std::fprintf(stderr, "ended by exception 0x%08lX\n",
                 exception->ExceptionRecord->ExceptionCode);
    std::fflush(stderr);
    return EXCEPTION_EXECUTE_HANDLER;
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
    std::memcpy(buffer, source, length);
    std::fwrite(buffer, 1, sizeof buffer, stderr);
    std::fprintf(stderr, "\ncopied %u bytes into 16\n", length);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    libraryHandler = std::set_terminate(ReportThenEndAsTheLibraryDoes);
    SetUnhandledExceptionFilter(ReportThenEndWithTheException);
    const char* failure = argv[1];
    if (std::strcmp(failure, "out-of-memory") == 0) RunOutOfMemory();
    if (std::strcmp(failure, "above-max-size") == 0) ReserveMaxSize();
    if (std::strcmp(failure, "too-long") == 0) ReservePastMaxSize();
    if (std::strcmp(failure, "null-string") == 0) BuildFromNull(failure);
    // A length the compiler cannot know, at least 26 bytes past the 16 of
    // the buffer: far enough to reach the canary whatever the frame layout.
    const std::size_t overrun = 16 + std::strlen(failure) * 2;
    if (std::strcmp(failure, "stack-overrun") == 0) OverrunStackBuffer(failure, overrun);
    if (std::strcmp(failure, "fortified-copy") == 0) CopyWithMemcpy(failure, overrun);
    if (std::strcmp(failure, "stack-guard") == 0) {
        std::fprintf(stderr, "stack guard 0x%08lx\n",
                     static_cast<unsigned long>(__stack_chk_guard));
        return 0;
    }
    std::fprintf(stderr, "no failure\n");
    return 0;
}
