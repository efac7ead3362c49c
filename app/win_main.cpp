#include <windows.h>

#include <string>

#include "app/dll_search.h"
#include "channel/channel_store.h"
#include "elevation/elevation_gate.h"
#include "ui/channel_dialog.h"

// The whole life of the program: load the channel, pass the gate, run the
// dialog. Every orderly path ends with exit code 1.
// NOLINTNEXTLINE(readability-non-const-parameter): the C runtime declares it so
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPWSTR commandLine,
                    int /*show*/) {
    // Before anything can load a DLL on the program's behalf.
    LimitDllSearchToSystemFolder();
    LoadCurrentChannel();

    // The argument text is freed before the dialog runs.
    const int gate = CheckElevation(std::wstring(commandLine != nullptr ? commandLine : L""));
    if (gate == 0) RunChannelDialog(instance);
    return 1;
}
