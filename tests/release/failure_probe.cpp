// Fails in the way its argument names, built with the code generation and
// the C++ runtime of the shipped program, and reports on stderr what
// std::terminate was called with before the library's handler ends the
// process.
//   out-of-memory   std::wstring blocks reserved until operator new fails
//   above-max-size  a std::wstring of max_size() units, one past what the
//                   allocator serves once the terminator is added
//   too-long        a std::wstring longer than max_size()
#include <cxxabi.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <typeinfo>

namespace {

std::terminate_handler libraryHandler = nullptr;

void ReportThenEndAsTheLibraryDoes() {
    const std::type_info* exception = abi::__cxa_current_exception_type();
    std::fprintf(stderr, "std::terminate with %s\n",
                 exception != nullptr ? exception->name() : "no exception");
    std::fflush(stderr);
    libraryHandler();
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    libraryHandler = std::set_terminate(ReportThenEndAsTheLibraryDoes);
    const char* failure = argv[1];
    if (std::strcmp(failure, "out-of-memory") == 0) RunOutOfMemory();
    if (std::strcmp(failure, "above-max-size") == 0) ReserveMaxSize();
    if (std::strcmp(failure, "too-long") == 0) ReservePastMaxSize();
    std::fprintf(stderr, "no failure\n");
    return 0;
}
