// A GUI program that writes the argument text the C runtime handed to its
// wWinMain, as UTF-16, to the file named by ARGUMENT_ECHO_FILE.

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR commandLine, int) {
    wchar_t path[MAX_PATH];
    if (GetEnvironmentVariableW(L"ARGUMENT_ECHO_FILE", path, MAX_PATH) == 0) return 2;
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    DWORD written = 0;
    WriteFile(file, commandLine, 
              static_cast<DWORD>(static_cast<std::size_t>(lstrlenW(commandLine)) * sizeof(wchar_t)),
              &written, nullptr);
    CloseHandle(file);
    return 1;
}
