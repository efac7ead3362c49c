// An administrator's own tool sets the channel: reg.exe, run as a command
// prompt of the machine runs it (the 64-bit one under WoW64), then the
// utility shows the channel set: the way that docs/windows.md ("Setting the
// channel yourself") tells administrators to set it.

#include "e2e/e2e_fixture.h"

namespace {

const std::wstring Guid = L"{5C1F0B72-3E9A-4A07-B2D4-71E6C0F38D5B}";

bool RunsUnderWow64() {
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

// Runs the machine's own reg.exe with the arguments and returns its exit
// code, or STILL_ACTIVE when it could not be run. From this 32-bit process,
// System32 would be redirected to the 32-bit reg.exe; Sysnative reaches the
// 64-bit one that a 64-bit Windows's command prompt runs.
DWORD RunReg(const std::wstring& arguments) {
    wchar_t windows[MAX_PATH];
    const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return STILL_ACTIVE;
    const std::wstring reg = std::wstring(windows, length) +
                             (RunsUnderWow64() ? L"\\Sysnative\\reg.exe" : L"\\System32\\reg.exe");
    std::wstring commandLine = L"\"" + reg + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(reg.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup, &info)) {
        return STILL_ACTIVE;
    }
    // In the program's job, as every process a test starts.
    if (!AssignProcessToJobObject(ProgramJob(), info.hProcess)) {
        TerminateProcess(info.hProcess, 99);
    }
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(info.hProcess, WithinBudget(FailureBackstop)) == WAIT_OBJECT_0) {
        GetExitCodeProcess(info.hProcess, &code);
    }
    CloseHandle(info.hProcess);
    return code;
}

// The product's registration and its tag, as an administrator adds them;
// `view` is "" or " /reg:32".
void RegAdd(const std::wstring& root, const std::wstring& tag, const std::wstring& view) {
    const std::wstring software = L"\"" + root + L"\\Software\\Tarvix\\Update\\";
    EXPECT_EQ(RunReg(L"add " + software + L"Clients\\" + Guid + L"\" /f" + view), 0u);
    EXPECT_EQ(RunReg(L"add " + software + L"ClientState\\" + Guid + L"\" /v ap /t REG_SZ /d \"" +
                     tag + L"\" /f" + view),
              0u);
}

// root | tag | the radio button the utility checks
struct RegAddCase {
    const wchar_t* root;
    const wchar_t* tag;
    int radio;
};

TEST_F(EndToEnd, RegAddSetsTheChannelTheUtilityShows) {
    // 32-bit Windows has one view of the registry; on 64-bit Windows a
    // per-machine value needs /reg:32, and HKCU\Software is not redirected.
    const std::wstring machineView = RunsUnderWow64() ? L" /reg:32" : L"";
    const RegAddCase cases[] = {
        {L"HKLM", L"2.0-dev", IDC_RADIO_DEV},
        {L"HKLM", L"", IDC_RADIO_STABLE},
        {L"HKCU", L"1.1-beta", IDC_RADIO_BETA},
    };
    for (const RegAddCase& c : cases) {
        SCOPED_TRACE(Narrow(std::wstring(c.root) + L" \"" + c.tag + L"\""));
        RemoveProductKeys();
        SetEnableLua(1);
        RegAdd(c.root, c.tag, std::wstring(c.root) == L"HKLM" ? machineView : L"");
        EXPECT_EQ(StoredAp(std::wstring(c.root) == L"HKLM" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER),
                  (RegistryValue{REG_SZ, StringData(c.tag)}));

        UtilityProcess utility = StartUtility(L"");
        HWND dialog = WaitForChannelDialog(utility.Id());
        ASSERT_NE(dialog, nullptr);
        for (const int id : {IDC_RADIO_STABLE, IDC_RADIO_BETA, IDC_RADIO_DEV}) {
            EXPECT_EQ(IsChecked(dialog, id), id == c.radio) << "radio " << id;
        }
        Click(dialog, IDCANCEL);
        EXPECT_EQ(utility.WaitForExit(), 1u);
    }
}

TEST_F(EndToEnd, RegAddWithoutReg32On64BitWindowsMissesTheUtility) {
    if (!RunsUnderWow64()) {
        GTEST_SKIP() << "32-bit Windows has one view of the registry; the 64-bit prefix "
                        "runs this test";
    }
    RegAdd(L"HKLM", L"2.0-dev", L"");
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"Software\\Tarvix", KEY_WOW64_64KEY));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"Software\\Tarvix", KEY_WOW64_32KEY));

    // The 32-bit utility finds no installation: its warning, then a dialog
    // with no channel to choose.
    UtilityProcess utility = StartUtility(L"");
    const MessageBoxView box = WaitForMessageBox(utility.Id(), FailureBackstop, false);
    ASSERT_NE(box.window, nullptr);
    EXPECT_EQ(box.text.substr(0, 13), L"KEY NOT FOUND");
    Dismiss(box);
    HWND dialog = WaitForChannelDialog(utility.Id());
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(IsChecked(dialog, IDC_RADIO_DEV));
    Click(dialog, IDCANCEL);
    EXPECT_EQ(utility.WaitForExit(), 1u);
}

}  // namespace
