// The elevation chain of the real utility. Wine's "runas" keeps the caller's
// token, so a copy started by a limited process is limited too: the chain
// ends with the copy refusing a second elevation.

#include "e2e/e2e_fixture.h"

#include <algorithm>
#include <vector>

#include "e2e/process_chain.h"
#include "win32_layer/crt/argument_text.h"

namespace {

// Every test here starts the utility as the first process of a chain and, at
// its end, compares the chain's processes with the ones expected: once the
// chain has ended no process of it can start any more, so a late relaunch
// cannot pass unseen.

TEST_F(EndToEndRoad, ALimitedPerMachineProcessRelaunchesOnceAndTheCopyStops) {
    RegisterProduct(HKEY_LOCAL_MACHINE, L"1.1-beta");
    const RegistryTree before = Everything();
    ASSERT_TRUE(RunningUtilities().empty());

    ProcessChain chain;
    UtilityProcess first = chain.Start(L"/quiet \"C:\\a b\" --elevation", Token::Limited);
    ASSERT_TRUE(first.Started());
    ASSERT_EQ(ElevationTypeOf(first.Handle()), TokenElevationTypeLimited);

    // The first process shows no window and ends with 1.
    int windowsOfFirst = 0;
    ASSERT_TRUE(WaitUntil([&] {
        windowsOfFirst = std::max(windowsOfFirst, VisibleWindowsOf(first.Id()));
        return first.WaitForExit(0) != STILL_ACTIVE;
    }));
    EXPECT_EQ(first.WaitForExit(0), 1u);
    EXPECT_EQ(windowsOfFirst, 0);

    // A copy, with the switch as its whole argument text.
    ASSERT_TRUE(chain.WaitForStarts(2)) << "processes started: " << chain.Started().size();
    const DWORD copyId = chain.Started()[1];
    UtilityProcess copy = AttachTo(copyId);
    ASSERT_TRUE(copy.Started());
    const std::wstring commandLine = CommandLineOf(copy.Handle());
    EXPECT_EQ(ArgumentTextOf(commandLine.c_str()), L"--elevation-attempt") << Narrow(commandLine);
    EXPECT_EQ(ElevationTypeOf(copy.Handle()), TokenElevationTypeLimited);

    const MessageBoxView box = WaitForMessageBox(copyId);
    ASSERT_NE(box.window, nullptr);
    EXPECT_EQ(box.text, L"Second elevation attempted");
    EXPECT_EQ(box.caption, AppName);
    EXPECT_EQ(box.owner, nullptr);
    EXPECT_EQ(box.icon, L"error");
    EXPECT_EQ(box.buttons, std::vector<int>{IDOK});
    EXPECT_EQ(WaitForChannelDialog(copyId, false, 0), nullptr);
    Dismiss(box);
    EXPECT_EQ(copy.WaitForExit(), 1u);

    // Exactly the two, and nothing further.
    ASSERT_TRUE(chain.WaitForEnd());
    EXPECT_EQ(chain.Started(), (std::vector<DWORD>{first.Id(), copyId}));
    EXPECT_TRUE(RunningUtilities().empty());
    EXPECT_EQ(Everything(), before);
}

TEST_F(EndToEndRoad, ALimitedProcessWithTheSwitchRefusesAtOnce) {
    RegisterProduct(HKEY_LOCAL_MACHINE, L"");
    ProcessChain chain;
    UtilityProcess utility = chain.Start(L"--elevation-attempt", Token::Limited);
    ASSERT_TRUE(utility.Started());
    const MessageBoxView box = WaitForMessageBox(utility.Id(), FailureBackstop, false);
    ASSERT_NE(box.window, nullptr);
    EXPECT_EQ(box.text, L"Second elevation attempted");
    EXPECT_EQ(box.owner, nullptr);
    Dismiss(box);
    EXPECT_EQ(utility.WaitForExit(), 1u);
    ASSERT_TRUE(chain.WaitForEnd());
    EXPECT_EQ(chain.Started(), std::vector<DWORD>{utility.Id()});
}

TEST_F(EndToEndRoad, AnElevatedCopyOpensTheDialogAndWritesPerMachine) {
    // What "runas" gives on Windows after consent: a full token and the switch.
    RegisterProduct(HKEY_LOCAL_MACHINE, L"1.1-beta");
    ProcessChain chain;
    UtilityProcess utility = chain.Start(L"--elevation-attempt", Token::Full);
    EXPECT_EQ(ChangeChannelThenClose(utility, IDC_RADIO_DEV).caption, L"Changes were saved");
    EXPECT_EQ(StoredAp(HKEY_LOCAL_MACHINE).data, StringData(L"2.0-dev"));
    ASSERT_TRUE(chain.WaitForEnd());
    EXPECT_EQ(chain.Started(), std::vector<DWORD>{utility.Id()});
}

TEST_F(EndToEndRoad, WithoutAPerMachineInstallationOrWithUacOffNoRelaunchHappens) {
    // situation under which a limited process opens its own dialog
    const struct {
        const char* what;
        HKEY root;
        DWORD enableLua;
    } cases[] = {
        {"per-user installation", HKEY_CURRENT_USER, 1},
        {"User Account Control off", HKEY_LOCAL_MACHINE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveProductKeys();
        SetEnableLua(c.enableLua);
        RegisterProduct(c.root, L"2.0-dev");
        ProcessChain chain;
        UtilityProcess utility = chain.Start(L"", Token::Limited);
        HWND dialog = WaitForChannelDialog(utility.Id());
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(IsChecked(dialog, IDC_RADIO_DEV));
        Click(dialog, IDCANCEL);
        EXPECT_EQ(utility.WaitForExit(), 1u);
        ASSERT_TRUE(chain.WaitForEnd());
        EXPECT_EQ(chain.Started(), std::vector<DWORD>{utility.Id()});
    }
}

}  // namespace
