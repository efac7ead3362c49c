#include "app/dll_search.h"

#include <windows.h>

void LimitDllSearchToSystemFolder() {
    // Looked up, not imported: an import that the system lacks would stop
    // the program from loading at all.
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return;
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    const auto setDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (setDefaultDllDirectories == nullptr) return;
    // A failure leaves the search as it was; there is nothing to report.
    setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}
