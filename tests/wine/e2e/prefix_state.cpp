/*
 * Finds and ends processes by executable name, and puts back the system colours and Wine settings
 * that tests change. The colours are read from the user's registry, with a built-in default for
 * each one that cannot be read, and then applied together in one call. Ending processes works on a
 * list of ids taken beforehand, so a process started after that is not covered.
 */
#include "e2e/prefix_state.h"

#include <tlhelp32.h>

#include <cwchar>
#include <cwctype>

namespace {

std::wstring Lower(std::wstring text) {
    for (wchar_t& unit : text) unit = static_cast<wchar_t>(std::towlower(unit));
    return text;
}

// element | its value under HKCU\Control Panel\Colors | Wine's default
struct Colour {
    int element;
    const wchar_t* name;
    COLORREF standard;
};
constexpr Colour SetByTests[] = {
    {COLOR_WINDOW, L"Window", RGB(255, 255, 255)},
    {COLOR_WINDOWTEXT, L"WindowText", RGB(0, 0, 0)},
    {COLOR_BTNFACE, L"ButtonFace", RGB(240, 240, 240)},
    {COLOR_BTNTEXT, L"ButtonText", RGB(0, 0, 0)},
};

// A colour as the registry holds it ("R G B"); `fallback` when it holds none.
COLORREF RegistryColour(HKEY colours, const wchar_t* name, COLORREF fallback) {
    wchar_t text[32] = L"";
    // One character is held back from the size, so the zeroed buffer stays terminated even when
    // the registry data has no null.
    DWORD size = sizeof text - sizeof(wchar_t);
    DWORD type = REG_NONE;
    if (colours == nullptr ||
        RegQueryValueExW(colours, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return fallback;
    }
    unsigned red = 0, green = 0, blue = 0;
    // RGB keeps only the low byte of each part, so 256 would turn into 0 without this check.
    if (std::swscanf(text, L"%u %u %u", &red, &green, &blue) != 3 || red > 255 || green > 255 ||
        blue > 255) {
        return fallback;
    }
    return RGB(red, green, blue);
}

}  // namespace

std::vector<DWORD> RunningProcessesNamed(std::wstring name) {
    name = Lower(name);
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (Lower(entry.szExeFile) == name) ids.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return ids;
}

int EndProcessesNamed(const std::wstring& name) {
    int ended = 0;
    for (const DWORD id : RunningProcessesNamed(name)) {
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
        if (process == nullptr) continue;
        if (TerminateProcess(process, 99)) ++ended;
        // TerminateProcess returns before the process is gone, hence the wait, at most five
        // seconds for each. SYNCHRONIZE access is requested for it.
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
    }
    return ended;
}

void RestoreSystemColours() {
    HKEY colours = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Colors", 0, KEY_QUERY_VALUE,
                      &colours) != ERROR_SUCCESS) {
        // A null key makes RegistryColour return the default for every element.
        colours = nullptr;
    }
    std::vector<int> elements;
    std::vector<COLORREF> values;
    for (const Colour& colour : SetByTests) {
        elements.push_back(colour.element);
        values.push_back(RegistryColour(colours, colour.name, colour.standard));
    }
    if (colours != nullptr) RegCloseKey(colours);
    SetSysColors(static_cast<int>(elements.size()), elements.data(), values.data());
}

void RemoveUtilityAppDefaults() { RegDeleteTreeW(HKEY_CURRENT_USER, UtilityAppDefaults); }
