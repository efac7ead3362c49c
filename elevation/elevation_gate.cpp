/*
 * Gathers from Windows the facts that the elevation decisions need and carries out the step they
 * choose. The check asks for the system version, the EnableLUA policy and the process token in
 * that order, stopping at the first that settles the answer. It reads InstallRoot, so the channel
 * must be loaded before the gate runs. When elevation is required, a copy is started with the
 * switch and the calling process gets 1, whether or not the start succeeded.
 */
#include "elevation/elevation_gate.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <optional>

#include "channel/channel_store.h"
#include "channel/registry_key.h"
#include "channel/shared_constants.h"
#include "elevation/elevation_decision.h"
#include "elevation/shell_execute.h"

namespace {

constexpr wchar_t PolicyKeyPath[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
constexpr wchar_t EnableLuaValueName[] = L"EnableLUA";

static_assert(sizeof(OSVERSIONINFOW) == 276, "the basic version structure");
static_assert(sizeof(TOKEN_ELEVATION_TYPE) == 4, "the token query's 4-byte buffer");
static_assert(sizeof(TOKEN_ELEVATION) == 4, "the elevation flag's 4-byte buffer");
// The queried type is cast straight to TokenElevationKind, so both enumerations must keep the same
// numbers.
static_assert(TokenElevationTypeDefault == static_cast<int>(TokenElevationKind::Default) &&
                  TokenElevationTypeFull == static_cast<int>(TokenElevationKind::Full) &&
                  TokenElevationTypeLimited == static_cast<int>(TokenElevationKind::Limited),
              "the system's numbering of elevation types");
static_assert(sizeof(void*) != 4 || sizeof(SHELLEXECUTEINFOW) == 60, "32-bit shell structure");

void ShowGateError(const wchar_t* text) {
    // No window of the program exists yet: the box has no owner.
    MessageBoxW(nullptr, text, AppName, MB_OK | MB_ICONERROR);
}

std::optional<std::uint32_t> SystemMajorVersion() {
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExW(&version)) return std::nullopt;
    // Without a matching manifest, Windows 8.1 and later report 6.2 here, which still passes the
    // test for 6.
    return version.dwMajorVersion;
}

}  // namespace

int CheckElevation(const std::wstring& argumentText) {
    bool required = false;
    const bool decided = IsElevationRequired(required);
    const ElevationNeed need = !decided   ? ElevationNeed::Undetermined
                               : required ? ElevationNeed::Required
                                          : ElevationNeed::NotRequired;
    switch (GateStepFor(need, argumentText)) {
    case GateStep::GoOn:
        return 0;
    case GateStep::ReportUndetermined:
        ShowGateError(UndeterminedText);
        return 1;
    case GateStep::ReportSecondAttempt:
        ShowGateError(SecondAttemptText);
        return 1;
    case GateStep::Relaunch:
        // A relaunch that succeeds shows nothing; both outcomes return 1, so this unelevated
        // process never opens the dialog.
        if (!RelaunchElevated()) ShowGateError(RelaunchFailedText);
        return 1;
    }
    return 1;
}

bool IsElevationRequired(bool& required) {
    required = false;
    // An answer from the version is either Undetermined, which returns false, or NotRequired,
    // which returns true with `required` still false.
    if (const auto answer = NeedFromVersion(SystemMajorVersion())) {
        return *answer != ElevationNeed::Undetermined;
    }

    // The policy key stays open until the answer is known; its holder closes
    // it on every path. A key that did not open fails the read.
    RegistryKey policy;
    policy.Open(HKEY_LOCAL_MACHINE, PolicyKeyPath, KEY_READ);
    std::uint32_t enableLua = 0;
    const bool policyRead = policy.ReadDwordValue(EnableLuaValueName, enableLua);
    // The policy's only possible answer is NotRequired, so its presence is enough and `required`
    // stays false.
    if (NeedFromPolicy(policyRead ? std::optional<std::uint32_t>(enableLua) : std::nullopt)) {
        return true;
    }

    bool elevated = false;
    const bool tokenQueried = IsProcessElevated(elevated);
    // InstallRoot is null when the product is unregistered, which counts as not per-machine: an
    // unelevated process then needs no elevation.
    const ElevationNeed need =
        NeedFromToken(tokenQueried ? std::optional<bool>(elevated) : std::nullopt,
                      InstallRoot == HKEY_LOCAL_MACHINE);
    policy.Close();
    required = need == ElevationNeed::Required;
    return need != ElevationNeed::Undetermined;
}

bool IsProcessElevated(bool& elevated) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    DWORD returned = 0;
    const BOOL queried =
        GetTokenInformation(token, TokenElevationType, &type, sizeof type, &returned);
    // If the query failed, the type still holds its initial Default, so `queried` is tested before
    // the kind is used.
    const auto kind = static_cast<TokenElevationKind>(type);
    // Asked on the same handle, before it is closed.
    std::optional<bool> elevationFlag;
    if (queried && NeedsElevationFlag(kind)) {
        TOKEN_ELEVATION elevation{};
        // A failure here leaves the flag empty, yet the function still succeeds, with the token
        // taken as not elevated.
        if (GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &returned)) {
            elevationFlag = elevation.TokenIsElevated != 0;
        }
    }
    CloseHandle(token);
    if (!queried) return false;
    elevated = CountsAsElevated(kind, elevationFlag);
    return true;
}

bool RelaunchElevated() {
    wchar_t modulePath[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, modulePath, MAX_PATH);
    // A path that fills the buffer may have been cut short; a truncated path
    // is never started elevated.
    if (length == 0 || length >= MAX_PATH) return false;

    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = 0;  // no process handle wanted; the shell reports its own errors
    info.hwnd = GetDesktopWindow();
    info.lpVerb = L"runas";
    info.lpFile = modulePath;
    // The new process finds this switch in its own arguments, and if it still needs elevation it
    // reports a second attempt instead of relaunching.
    info.lpParameters = ElevationAttemptSwitch;  // none of this process's arguments
    info.lpDirectory = nullptr;
    info.nShow = SW_SHOWNORMAL;
    return CallShellExecuteEx(&info) != FALSE;
}
