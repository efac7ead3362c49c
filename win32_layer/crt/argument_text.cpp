/*
 * Finds the argument text in one forward scan: past the program name, past the blanks, then a copy
 * of the rest.
 */
#include "win32_layer/crt/argument_text.h"

namespace {

// Excluding the null unit makes the blank-skipping loop stop at the terminator.
bool IsBlank(wchar_t unit) { return unit >= 0x0001 && unit <= 0x0020; }

}  // namespace

std::wstring ArgumentTextOf(const wchar_t* commandLine) {
    if (commandLine == nullptr) return std::wstring();

    const wchar_t* at = commandLine;
    bool insideQuotes = false;
    for (; *at != L'\0' && (insideQuotes || !IsBlank(*at)); ++at) {
        if (*at == L'"') insideQuotes = !insideQuotes;
    }
    while (IsBlank(*at)) ++at;
    return std::wstring(at);
}
