// ArgumentTextOf on any command line, checked against its rule: the argument
// text is what follows the program name, which ends at the first blank
// outside double quotes, and the blanks after it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "win32_layer/crt/argument_text.h"
#include "fuzz_support.h"

namespace {

bool IsBlank(wchar_t unit) { return unit >= 0x0001 && unit <= 0x0020; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring units = UnitsOf(data, size);

    // Exactly sized, so that reading past the terminator is caught.
    const auto commandLine = std::make_unique<wchar_t[]>(units.size() + 1);
    units.copy(commandLine.get(), units.size());
    commandLine[units.size()] = L'\0';

    const std::wstring arguments = ArgumentTextOf(commandLine.get());

    // The function sees the line up to its first null.
    const std::wstring line(commandLine.get());
    FUZZ_CHECK(arguments.size() <= line.size());
    const std::size_t dropped = line.size() - arguments.size();
    FUZZ_CHECK(line.compare(dropped, std::wstring::npos, arguments) == 0);

    // The blanks after the name are dropped with it.
    FUZZ_CHECK(arguments.empty() || !IsBlank(arguments.front()));

    // Once a blank outside quotes has ended the name, only blanks are dropped.
    bool nameEnded = false;
    std::size_t quotes = 0;
    for (std::size_t at = 0; at < dropped; ++at) {
        if (IsBlank(line[at]) && quotes % 2 == 0) nameEnded = true;
        FUZZ_CHECK(!nameEnded || IsBlank(line[at]));
        if (line[at] == L'"') ++quotes;
    }
    // Arguments exist only after a name that a blank ended.
    FUZZ_CHECK(arguments.empty() || nameEnded);
    return 0;
}
