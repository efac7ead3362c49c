#pragma once

// One measured start of a dialog program, from just before CreateProcessW to
// a visible top-level window of the new process.

#include <windows.h>

#include <string>

struct Launch {
    bool measured = false;
    std::string failure;           // why it was not, when it was not
    double millisecondsToVisible = 0;
    SIZE_T peakWorkingSet = 0;     // bytes, read while the dialog is up
};

// Starts the program, waits for its dialog, reads its memory and closes the
// dialog with IDCANCEL; the program has ended when this returns.
Launch LaunchUntilVisible(const std::wstring& path);
