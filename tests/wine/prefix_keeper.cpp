// Keeps one of the test run's Wine prefixes running from its fixture to its
// cleanup. While a process that is not one of Wine's own runs, the prefix's
// server stays up, with its system processes (services, devices, plug and
// play) and its desktop process: no test starts them, so none of them holds
// a test's output pipes open after the test's own programs have ended.
//
// Started by wine_prefix.sh with its output on a pipe of the script's own:
// it writes one line there once the desktop exists, then waits until the
// cleanup ends the prefix (wineserver -k).

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    // The first process to ask for the desktop window starts Wine's desktop
    // process and waits until it runs.
    if (GetDesktopWindow() == nullptr) return 1;
    static const char ready[] = "ready\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), ready, sizeof ready - 1, &written, nullptr);
    Sleep(INFINITE);
    return 0;
}
