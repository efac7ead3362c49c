#include <windows.h>

#include <string>

#include "app/dll_search.h"
#include "channel/channel_store.h"
#include "elevation/elevation_gate.h"
#include "ui/channel_dialog.h"

// The whole life of the program: load the channel, pass the gate, run the
// dialog. Every orderly path ends with exit code 1.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPWSTR commandLine,
                    int /*show*/) {
    // Before anything can load a DLL on the program's behalf.
    LimitDllSearchToSystemFolder();
    LoadCurrentChannel();

    int gate;
    {
        const std::wstring argumentText(commandLine != nullptr ? commandLine : L"");
        gate = CheckElevation(argumentText);
    }
    if (gate == 0) RunChannelDialog(instance);
    return 1;
}
