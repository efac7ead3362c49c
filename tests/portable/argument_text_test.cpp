/*
 * Checks how ArgumentTextOf cuts the program name and the blanks after it off a command line, with
 * a table of cases, a null pointer and a very long text.
 */
#include <gtest/gtest.h>

#include "win32_layer/crt/argument_text.h"
#include "test_platform.h"

namespace {

// command line as the system reports it | argument text that wWinMain gets
struct ArgumentCase {
    const wchar_t* commandLine;
    const wchar_t* argumentText;
};

// A quote switches quoting on or off even inside the name, and a blank ends the name only outside
// quotes. With a leading blank the name is empty, so " quolbe.exe --x" keeps "quolbe.exe --x".
// Blanks at the end of the arguments stay.
const ArgumentCase ArgumentCases[] = {
    {L"quolbe.exe", L""},
    {L"\"C:\\Program Files\\quolbe.exe\"", L""},
    {L"quolbe.exe   ", L""},
    {L"\"C:\\Program Files\\quolbe.exe\" \t ", L""},
    {L"\"C:\\Program Files\\quolbe.exe\"  --elevation-attempt", L"--elevation-attempt"},
    {L"quolbe.exe\t--elevation-attempt", L"--elevation-attempt"},
    {L"C:\\Pro\"gram Fi\"les\\quolbe.exe x", L"x"},
    {L"C:\\Pro\"gram Fi\"les\\quolbe.exe", L""},
    {L"quolbe.exe a  \"b c\" ", L"a  \"b c\" "},
    {L"quolbe.exe a\t", L"a\t"},
    {L" quolbe.exe --x", L"quolbe.exe --x"},
    {L"\t\r\n quolbe.exe", L"quolbe.exe"},
    {L"", L""},
    {L"\"unclosed quote and blanks", L""},
    {L"quolbe.exe\x01\x1F--switch", L"--switch"},
    {L"quolbe.exe\x7F--switch x", L"x"},  // U+007F is no blank
};

TEST(ArgumentText, FollowsTheProgramNameAndItsBlanks) {
    for (const ArgumentCase& c : ArgumentCases) {
        EXPECT_EQ(ArgumentTextOf(c.commandLine), c.argumentText)
            << "command line: " << Narrow(c.commandLine);
    }
}

TEST(ArgumentText, NullCommandLineHasNoArguments) {
    EXPECT_EQ(ArgumentTextOf(nullptr), L"");
}

TEST(ArgumentText, KeepsEveryUnitOfALongArgumentText) {
    // 1 << 20 is 1,048,576 units, so a fixed buffer or a shortened length would show as a
    // difference.
    const std::wstring arguments(1 << 20, L'q');
    const std::wstring commandLine = L"\"quolbe.exe\" " + arguments;
    EXPECT_EQ(ArgumentTextOf(commandLine.c_str()), arguments);
}

}  // namespace
