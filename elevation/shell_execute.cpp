#include "elevation/shell_execute.h"

#include <algorithm>
#include <iterator>

BOOL CallShellExecuteEx(SHELLEXECUTEINFOW* info) {
    // By its full path, so that no other folder is searched for it.
    static constexpr wchar_t LibraryName[] = L"\\shell32.dll";
    wchar_t path[MAX_PATH];
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length + std::size(LibraryName) > MAX_PATH) return FALSE;
    std::copy(std::begin(LibraryName), std::end(LibraryName), path + length);

    // Never freed: the process ends soon after the relaunch, and the shell
    // may still be at work in it.
    HMODULE shell = LoadLibraryW(path);
    if (shell == nullptr) return FALSE;
    using ShellExecuteExFunction = BOOL(WINAPI*)(SHELLEXECUTEINFOW*);
    const auto execute = reinterpret_cast<ShellExecuteExFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(shell, "ShellExecuteExW")));
    return execute != nullptr ? execute(info) : FALSE;
}
