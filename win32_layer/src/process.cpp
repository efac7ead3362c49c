// The process: its command line, system version, token, own path and the
// shell that starts other processes.

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "state.h"

using namespace layer::detail;

namespace {

// A pseudo handle, as Windows gives, and the one token the process has.
// The handles, pointers, are the constants: not what they point to.
// NOLINTNEXTLINE(misc-misplaced-const)
HANDLE const CurrentProcess = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
int TokenObject;
HANDLE const Token = &TokenObject;  // NOLINT(misc-misplaced-const)
long LastError = ERROR_SUCCESS;

// The system's modules that the program reaches, in the system folder:
// kernel32 is loaded in every process, shell32 once LoadLibraryW has loaded
// it.
int ShellModule;
int KernelModule;
std::wstring KernelPath() { return S().systemFolder + L"\\kernel32.dll"; }
std::wstring ShellPath() { return S().systemFolder + L"\\shell32.dll"; }

// The file of a module handle: the null handle and the program's instance
// are the program's own file. Empty for a handle of no module.
std::optional<std::wstring> PathOfModule(HMODULE module) {
    if (module == nullptr || module == layer::ModuleInstance()) return S().modulePath;
    if (module == reinterpret_cast<HMODULE>(&KernelModule)) return KernelPath();
    if (module == reinterpret_cast<HMODULE>(&ShellModule)) return ShellPath();
    return std::nullopt;
}

}  // namespace

LPWSTR GetCommandLineW() {
    Record("GetCommandLineW", L"", 0, nullptr);
    return S().commandLine.data();
}

DWORD GetLastError() { return static_cast<DWORD>(LastError); }

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
    if (Record("GetVersionExW", L"", info->dwOSVersionInfoSize, nullptr)) return FALSE;
    if (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) {
        LastError = ERROR_INSUFFICIENT_BUFFER;
        SetLastResult(FALSE);
        return FALSE;
    }
    info->dwMajorVersion = S().majorVersion;
    info->dwMinorVersion = 0;
    info->dwBuildNumber = 19045;
    info->dwPlatformId = 2;
    SetLastResult(TRUE);
    return TRUE;
}

HANDLE GetCurrentProcess() {
    Record("GetCurrentProcess", L"", 0, nullptr);
    return CurrentProcess;
}

BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
    const bool failed = Record("OpenProcessToken", L"", access, nullptr);
    Argument("ProcessHandle", process);
    if (failed) return FALSE;
    if (process != CurrentProcess) return FALSE;
    *token = Token;
    ++S().openTokens;
    S().tokenAccess = access;
    SetLastResult(TRUE);
    return TRUE;
}

namespace {

const wchar_t* InformationClassName(TOKEN_INFORMATION_CLASS infoClass) {
    switch (infoClass) {
    case TokenElevationType:
        return L"TokenElevationType";
    case TokenElevation:
        return L"TokenElevation";
    default:
        return L"other";
    }
}

// One 4-byte answer, as both classes the program asks for have.
BOOL AnswerDword(DWORD answer, LPVOID info, DWORD length, LPDWORD returned) {
    if (returned != nullptr) *returned = sizeof answer;
    if (length < sizeof answer) {
        LastError = ERROR_INSUFFICIENT_BUFFER;
        return FALSE;
    }
    std::memcpy(info, &answer, sizeof answer);
    SetLastResult(TRUE);
    return TRUE;
}

}  // namespace

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID info,
                         DWORD length, LPDWORD returned) {
    if (Record("GetTokenInformation", InformationClassName(infoClass),
               static_cast<unsigned long>(infoClass), nullptr)) {
        return FALSE;
    }
    Argument("TokenInformationLength", length);
    if (token != Token || S().openTokens == 0) {
        LastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    // Every query needs the token opened with the right to query it.
    if ((S().tokenAccess & TOKEN_QUERY) == 0) {
        LastError = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    switch (infoClass) {
    case TokenElevationType:
        return AnswerDword(static_cast<DWORD>(S().tokenType), info, length, returned);
    case TokenElevation:
        return AnswerDword(S().tokenIsElevated.value_or(S().tokenType == TokenElevationTypeFull),
                           info, length, returned);
    default:
        return FALSE;
    }
}

BOOL CloseHandle(HANDLE handle) {
    Record("CloseHandle", L"", 0, nullptr);
    if (handle != Token || S().openTokens == 0) return FALSE;
    --S().openTokens;
    return TRUE;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size) {
    const bool failed = Record("GetModuleFileNameW", L"", size, nullptr);
    Argument("hModule", module);
    if (failed) {
        LastError = ERROR_ACCESS_DENIED;
        return 0;
    }
    const std::optional<std::wstring> named = PathOfModule(module);
    if (!named) {
        LastError = ERROR_MOD_NOT_FOUND;
        return 0;
    }
    // As Windows from XP on: a path that does not fit is cut to size - 1
    // units and a null, the result is `size` and the error
    // ERROR_INSUFFICIENT_BUFFER.
    const std::wstring& full = *named;
    if (size == 0) return 0;
    if (full.size() < size) {
        std::copy(full.begin(), full.end(), path);
        path[full.size()] = L'\0';
        SetLastResult(static_cast<long>(full.size()));
        return static_cast<DWORD>(full.size());
    }
    std::copy(full.begin(), full.begin() + (size - 1), path);
    path[size - 1] = L'\0';
    LastError = ERROR_INSUFFICIENT_BUFFER;
    SetLastResult(static_cast<long>(size));
    return size;
}

// As Windows: a folder that does not fit, with its null, is not written,
// and the result is the size it needs, its null included. What follows the
// null is the caller's to set, not the system's: here it is a marker, so
// that a caller that reads on past the null (a copy of its own that left
// the null out) reads the marker, every time, and not whatever the buffer
// happened to hold.
UINT GetSystemDirectoryW(LPWSTR path, UINT size) {
    const std::wstring& system = S().systemFolder;
    if (Record("GetSystemDirectoryW", L"", size, nullptr)) return 0;
    if (system.size() >= size) return static_cast<UINT>(system.size() + 1);
    std::fill(path, path + size, layer::UnwrittenUnit);
    std::copy(system.begin(), system.end(), path);
    path[system.size()] = L'\0';
    return static_cast<UINT>(system.size());
}

// Only kernel32 is loaded in every process.
HMODULE GetModuleHandleW(LPCWSTR name) {
    if (Record("GetModuleHandleW", name != nullptr ? name : L"(null)", 0, nullptr)) {
        return nullptr;
    }
    if (name == nullptr || Lower(name) != L"kernel32.dll") return nullptr;
    return reinterpret_cast<HMODULE>(&KernelModule);
}

BOOL SetDefaultDllDirectories(DWORD flags) {
    if (Record("SetDefaultDllDirectories", L"", flags, nullptr)) return FALSE;
    S().defaultDllDirectories = flags;
    SetLastResult(TRUE);
    return TRUE;
}

// Only shell32, and only from the system folder, can be loaded here.
HMODULE LoadLibraryW(LPCWSTR path) {
    if (Record("LoadLibraryW", path, 0, nullptr)) return nullptr;
    if (Lower(path) != Lower(ShellPath())) return nullptr;
    return reinterpret_cast<HMODULE>(&ShellModule);
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
    const std::string function = name;
    const bool failed =
        Record("GetProcAddress", std::wstring(function.begin(), function.end()), 0, nullptr);
    Argument("hModule", module);
    if (failed) return nullptr;
    if (module == reinterpret_cast<HMODULE>(&KernelModule) &&
        function == "SetDefaultDllDirectories" && S().dllDirectoriesAvailable) {
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&SetDefaultDllDirectories));
    }
    if (module != reinterpret_cast<HMODULE>(&ShellModule) || function != "ShellExecuteExW") {
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&ShellExecuteExW));
}

BOOL ShellExecuteExW(LPSHELLEXECUTEINFOW info) {
    layer::ShellExecution seen;
    seen.cbSize = info->cbSize;
    seen.fMask = info->fMask;
    seen.hwnd = info->hwnd;
    seen.verb = info->lpVerb != nullptr ? info->lpVerb : L"(null)";
    seen.file = info->lpFile != nullptr ? info->lpFile : L"(null)";
    seen.parameters = info->lpParameters != nullptr ? info->lpParameters : L"(null)";
    seen.directoryNull = info->lpDirectory == nullptr;
    seen.nShow = info->nShow;
    seen.otherFieldsZero = info->hInstApp == nullptr && info->lpIDList == nullptr &&
                           info->lpClass == nullptr && info->hkeyClass == nullptr &&
                           info->dwHotKey == 0 && info->hIcon == nullptr &&
                           info->hProcess == nullptr;
    S().shellExecutions.push_back(seen);
    // The shell's answer in hInstApp: above 32 when it started the program,
    // an SE_ERR_ code (here SE_ERR_ACCESSDENIED, 5) when the user refused.
    if (Record("ShellExecuteExW", seen.verb, info->fMask, nullptr)) {
        info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(5));
        LastError = ERROR_CANCELLED;
        return FALSE;
    }
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(42));
    SetLastResult(TRUE);
    return TRUE;
}

namespace layer {

void SetCommandLine(const std::wstring& commandLine) { S().commandLine = commandLine; }
void SetMajorVersion(DWORD major) { S().majorVersion = major; }
void SetTokenElevationType(TOKEN_ELEVATION_TYPE type) { S().tokenType = type; }
void SetTokenIsElevated(bool elevated) { S().tokenIsElevated = elevated; }
int OpenTokenCount() { return S().openTokens; }
void SetModulePath(const std::wstring& path) { S().modulePath = path; }
void SetSystemFolder(const std::wstring& folder) { S().systemFolder = folder; }
void SetDllDirectoriesAvailable(bool available) { S().dllDirectoriesAvailable = available; }
DWORD DefaultDllDirectories() { return S().defaultDllDirectories; }
const std::vector<ShellExecution>& ShellExecutions() { return S().shellExecutions; }

HINSTANCE ModuleInstance() {
    static int module;
    return reinterpret_cast<HINSTANCE>(&module);
}

}  // namespace layer
