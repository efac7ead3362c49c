// The C runtime's part of a GUI program's start: wWinMain receives the
// argument text of the process command line.

#include <windows.h>

#include <string>

#include "win32_layer/crt/argument_text.h"
#include "state.h"

namespace layer {

int RunEntry() {
    std::wstring argumentText = ArgumentTextOf(GetCommandLineW());
    return wWinMain(ModuleInstance(), nullptr, argumentText.data(), SW_SHOWDEFAULT);
}

}  // namespace layer
