// The elevation chain of the real utility. Wine's "runas" keeps the caller's
// token, so a copy started by a limited process is limited too: the chain
// ends with the copy refusing a second elevation.

#include "e2e/e2e_fixture.h"

#include <algorithm>
#include <set>
#include <vector>

#include "win32_layer/crt/argument_text.h"

namespace {

// Every utility process seen while polling, for as long as a condition takes.
class ProcessWatch {
public:
    void Poll() {
        for (const DWORD id : RunningUtilities()) seen_.insert(id);
    }
    template <typename Condition>
    bool Until(Condition condition, DWORD milliseconds = 15000) {
        return WaitUntil(
            [&] {
                Poll();
                return condition();
            },
            milliseconds);
    }
    // The process's channel dialog, once shown; null after the timeout.
    HWND UntilDialog(DWORD processId) {
        HWND dialog = nullptr;
        Until([&] {
            dialog = WaitForChannelDialog(processId, true, 0);
            return dialog != nullptr;
        });
        return dialog;
    }
    const std::set<DWORD>& Seen() const { return seen_; }

private:
    std::set<DWORD> seen_;
};

TEST_F(EndToEnd, ALimitedPerMachineProcessRelaunchesOnceAndTheCopyStops) {
    RegisterProduct(HKEY_LOCAL_MACHINE, L"1.1-beta");
    const RegistryTree before = Everything();
    ASSERT_TRUE(RunningUtilities().empty());

    ProcessWatch watch;
    UtilityProcess first = StartUtility(L"/quiet \"C:\\a b\" --elevation", Token::Limited);
    ASSERT_TRUE(first.Started());
    ASSERT_EQ(ElevationTypeOf(first.Handle()), TokenElevationTypeLimited);

    // The first process shows no window and ends with 1.
    int windowsOfFirst = 0;
    ASSERT_TRUE(watch.Until([&] {
        windowsOfFirst = std::max(windowsOfFirst, VisibleWindowsOf(first.Id()));
        return first.WaitForExit(0) != STILL_ACTIVE;
    }));
    EXPECT_EQ(first.WaitForExit(0), 1u);
    EXPECT_EQ(windowsOfFirst, 0);

    // Exactly one copy, with the switch as its whole argument text.
    DWORD copyId = 0;
    ASSERT_TRUE(watch.Until([&] {
        for (const DWORD id : watch.Seen()) {
            if (id != first.Id()) copyId = id;
        }
        return copyId != 0;
    }));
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

    // Nothing further starts.
    watch.Until([] { return false; }, 1500);
    EXPECT_EQ(watch.Seen().size(), 2u);
    EXPECT_TRUE(RunningUtilities().empty());
    EXPECT_EQ(Everything(), before);
}

TEST_F(EndToEnd, ALimitedProcessWithTheSwitchRefusesAtOnce) {
    RegisterProduct(HKEY_LOCAL_MACHINE, L"");
    ProcessWatch watch;
    UtilityProcess utility = StartUtility(L"--elevation-attempt", Token::Limited);
    ASSERT_TRUE(utility.Started());
    MessageBoxView box;
    ASSERT_TRUE(watch.Until([&] {
        box = WaitForMessageBox(utility.Id(), 0);
        return box.window != nullptr;
    }));
    EXPECT_EQ(box.text, L"Second elevation attempted");
    EXPECT_EQ(box.owner, nullptr);
    Dismiss(box);
    EXPECT_EQ(utility.WaitForExit(), 1u);
    watch.Until([] { return false; }, 1000);
    EXPECT_EQ(watch.Seen(), std::set<DWORD>{utility.Id()});
}

TEST_F(EndToEnd, AnElevatedCopyOpensTheDialogAndWritesPerMachine) {
    // What "runas" gives on Windows after consent: a full token and the switch.
    RegisterProduct(HKEY_LOCAL_MACHINE, L"1.1-beta");
    ProcessWatch watch;
    UtilityProcess utility = StartUtility(L"--elevation-attempt", Token::Full);
    HWND dialog = watch.UntilDialog(utility.Id());
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(Choose(dialog, IDC_RADIO_DEV));
    const MessageBoxView box = ClickUpdate(utility.Id(), dialog);
    ASSERT_NE(box.window, nullptr);
    EXPECT_EQ(box.caption, L"Changes were saved");
    Dismiss(box);
    Click(dialog, IDCANCEL);
    EXPECT_EQ(utility.WaitForExit(), 1u);
    EXPECT_EQ(StoredAp(HKEY_LOCAL_MACHINE).data, StringData(L"2.0-dev"));
    EXPECT_EQ(watch.Seen(), std::set<DWORD>{utility.Id()});
}

TEST_F(EndToEnd, WithoutAPerMachineInstallationOrWithUacOffNoRelaunchHappens) {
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
        ProcessWatch watch;
        UtilityProcess utility = StartUtility(L"", Token::Limited);
        HWND dialog = watch.UntilDialog(utility.Id());
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(IsChecked(dialog, IDC_RADIO_DEV));
        Click(dialog, IDCANCEL);
        EXPECT_EQ(utility.WaitForExit(), 1u);
        EXPECT_EQ(watch.Seen(), std::set<DWORD>{utility.Id()});
    }
}

}  // namespace
