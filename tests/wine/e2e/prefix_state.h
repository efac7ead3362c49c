#pragma once

// What a test may leave changed in its Wine prefix for the programs started
// after it, and putting it back. A test puts back what it changes when it
// ends; these are for the next test's setup, after a test that could not
// (killed from outside, crashed, timed out).

#include <windows.h>

#include <string>
#include <vector>

// Ids of the running processes whose executable has the file name `name`
// (any case), e.g. L"QuolbeChannel.exe".
std::vector<DWORD> RunningProcessesNamed(std::wstring name);

// Ends them; the number ended.
int EndProcessesNamed(const std::wstring& name);

// The system colours that tests set (SetSysColors lasts as long as the
// prefix's session) back to the prefix's own, as its registry holds them.
void RestoreSystemColours();

// The per-program settings of Wine's that the end-to-end tests give the
// utility (its windows unmanaged by a window manager), removed.
inline constexpr wchar_t UtilityAppDefaults[] =
    L"Software\\Wine\\AppDefaults\\QuolbeChannel.exe";
void RemoveUtilityAppDefaults();
