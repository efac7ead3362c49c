/*
 * Times a program from its launch to its first visible top-level window, by polling the desktop's
 * windows for one that belongs to the new process. A single counter reading, taken just before
 * CreateProcessW, serves both the 30-second limit and the reported time. Once the process exists,
 * success and failure share one way out: it is asked to close if it showed a window, then waited
 * for, ended by force if need be, and its handles are closed.
 */
#include "launch_timing.h"

#include <psapi.h>

namespace {

struct WindowSearch {
    DWORD processId;
    HWND found;
};

// Returning FALSE stops EnumWindows, so `found` keeps the first match; TRUE moves on to the next
// window.
BOOL CALLBACK FindVisibleWindow(HWND window, LPARAM context) {
    auto& search = *reinterpret_cast<WindowSearch*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search.processId || !IsWindowVisible(window)) return TRUE;
    search.found = window;
    return FALSE;
}

HWND VisibleWindowOf(DWORD processId) {
    WindowSearch search{processId, nullptr};
    // EnumWindows also returns FALSE when the callback stops it, so its result can't tell a match
    // from an error; `found` stays null unless a window matched.
    EnumWindows(FindVisibleWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

double MillisecondsSince(const LARGE_INTEGER& start) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    // Ticks become milliseconds: 25,000 ticks at 10,000,000 a second give 2.5.
    return 1000.0 * static_cast<double>(now.QuadPart - start.QuadPart) /
           static_cast<double>(frequency.QuadPart);
}

// Polled every millisecond: a coarser step would round every start up by it.
HWND WaitForVisibleWindow(const PROCESS_INFORMATION& process, const LARGE_INTEGER& start,
                          std::string& failure) {
    for (;;) {
        if (HWND window = VisibleWindowOf(process.dwProcessId)) return window;
        // This wait is also the pause between polls, and it returns at once if the process ends.
        if (WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0) {
            failure = "ended without showing a window";
            return nullptr;
        }
        if (MillisecondsSince(start) > 30000) {
            failure = "showed no window in 30 s";
            return nullptr;
        }
    }
}

// The measured program must show its own dialog, not a message box first.
bool IsMessageBox(HWND window) { return GetDlgItem(window, 0xFFFF) != nullptr; }

}  // namespace

Launch LaunchUntilVisible(const std::wstring& path) {
    Launch launch;
    // CreateProcessW may write into its command line, so it gets a buffer of its own; the quotes
    // keep a path with spaces as one argument.
    std::wstring commandLine = L"\"" + path + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};

    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
        launch.failure = "CreateProcessW failed: " + std::to_string(GetLastError());
        return launch;
    }
    HWND window = WaitForVisibleWindow(process, start, launch.failure);
    if (window != nullptr) {
        // Taken before the message box check and the idle wait, so that neither adds to the time.
        launch.millisecondsToVisible = MillisecondsSince(start);
        if (IsMessageBox(window)) {
            launch.failure = "showed a message box before its dialog";
        } else {
            // Read once the dialog has gone idle, drawn and waiting for input.
            WaitForInputIdle(process.hProcess, 5000);
            PROCESS_MEMORY_COUNTERS memory{};
            memory.cb = sizeof memory;
            if (GetProcessMemoryInfo(process.hProcess, &memory, sizeof memory)) {
                launch.peakWorkingSet = memory.PeakWorkingSetSize;
                launch.measured = true;
            } else {
                launch.failure = "GetProcessMemoryInfo failed: " + std::to_string(GetLastError());
            }
        }
        // Posted rather than sent, so that a program that has stopped answering can't block this
        // call; the wait below sets the limit.
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }
    if (WaitForSingleObject(process.hProcess, 10000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 99);
        // TerminateProcess only starts the ending, so the process is waited for again.
        WaitForSingleObject(process.hProcess, 5000);
        // An earlier failure is the likelier cause and is kept.
        if (launch.failure.empty()) launch.failure = "did not end on IDCANCEL";
        launch.measured = false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return launch;
}
