// The argument text that the native build derives from the command line is
// the one the real C runtime hands to wWinMain.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "win32_layer/crt/argument_text.h"

namespace {

// An empty result stands for a variable that is unset, empty or too long: when the buffer is too
// small, the call returns the size it needs, which fails the upper bound.
std::wstring Environment(const wchar_t* name) {
    wchar_t value[MAX_PATH * 2];
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH * 2);
    return length > 0 && length < MAX_PATH * 2 ? std::wstring(value, length) : std::wstring();
}

// Runs the echo program with exactly this command line; what its wWinMain got.
std::wstring EchoedArguments(const std::wstring& commandLine) {
    const std::wstring program = Environment(L"ARGUMENT_ECHO_EXE");
    const std::wstring output = Environment(L"ARGUMENT_ECHO_FILE");
    // Without this, a run that writes nothing would return the text left by the line before it
    // instead of "(no output)".
    DeleteFileW(output.c_str());
    // CreateProcessW may write into its command line, so it gets a copy of its own.
    std::wstring line = commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // The program is named apart from the line, so the line's first word may be anything, even
    // blanks, and the echo program still starts.
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
        return L"(not started)";
    }
    WaitForSingleObject(info.hProcess, 20000);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    HANDLE file = CreateFileW(output.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return L"(no output)";
    std::vector<wchar_t> text(1 << 16);
    DWORD read = 0;
    ReadFile(file, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &read, nullptr);
    CloseHandle(file);
    // ReadFile counts bytes: 4 bytes read make a text of 2 units.
    return std::wstring(text.data(), read / sizeof(wchar_t));
}

TEST(CrtArgumentText, MatchesWhatTheRuntimeHandsToWWinMain) {
    ASSERT_FALSE(Environment(L"ARGUMENT_ECHO_EXE").empty());
    const std::wstring name = L"echo.exe";
    const std::wstring quoted = L"\"C:\\Program Files\\echo.exe\"";
    // One answer known beforehand shows that the echo itself works before its answers serve as the
    // expected ones below.
    ASSERT_EQ(EchoedArguments(quoted + L"  --elevation-attempt"), L"--elevation-attempt");
    const std::wstring lines[] = {
        name,
        quoted,
        name + L"   ",
        quoted + L"  --elevation-attempt",
        name + L"\t--elevation-attempt",
        L"C:\\Pro\"gram Fi\"les\\echo.exe x",
        name + L" a  \"b c\" \t",
        L" echo.exe --x",
        L"\t\techo.exe",
        name + L"\x01\x1F--switch",
        L"\"unclosed quote and blanks",
        quoted + L" \"--elevation-attempt\"",
    };
    for (const std::wstring& line : lines) {
        std::string shown;
        // Tabs and control characters appear as '?' in the failure message.
        for (const wchar_t unit : line) shown += unit >= 0x20 && unit < 0x7F ? char(unit) : '?';
        EXPECT_EQ(ArgumentTextOf(line.c_str()), EchoedArguments(line)) << shown;
    }
}

}  // namespace
