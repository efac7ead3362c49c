// Keeps one of the test run's Wine prefixes running from its fixture to its
// cleanup. While a process that is not one of Wine's own runs, the prefix's
// server stays up, with its system processes (services, devices, plug and
// play) and its desktop process: no test starts them, so none of them holds
// a test's output pipes open after the test's own programs have ended.
//
// It holds a window, never shown, and so a connection of its own to the
// prefix's X display: Wine ends a process whose display has gone, so the
// keeper, and with it the whole prefix, ends with the X server even when no
// cleanup runs. Until then it waits in its message loop for the cleanup to
// end the prefix (wineserver -k).
//
// Started by wine_prefix.py with its output on a pipe of the script's own:
// it writes one line there once the desktop and its window exist.

#include <windows.h>

namespace {

// A program that crashes in a test ends at once with its exception code
// (e.g. 0xC0000005), which the test reports: by default Wine's debugger
// shows a crash dialog and keeps the program until someone closes it, and a
// test would wait for it until its TIMEOUT. The debugger still prints its
// backtrace on the program's error output.
void EndCrashedProgramsAtOnce() {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineDbg", 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        return;
    }
    const DWORD show = 0;
    RegSetValueExW(key, L"ShowCrashDialog", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&show),
                   sizeof show);
    RegCloseKey(key);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
    EndCrashedProgramsAtOnce();
    // The first process to ask for the desktop window starts Wine's desktop
    // process and waits until it runs.
    if (GetDesktopWindow() == nullptr) return 1;
    HWND window = CreateWindowExW(0, L"STATIC", L"prefix keeper", WS_POPUP, 0, 0, 1, 1, nullptr,
                                  nullptr, instance, nullptr);
    if (window == nullptr) return 1;
    static const char ready[] = "ready\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), ready, sizeof ready - 1, &written, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    return 0;
}
