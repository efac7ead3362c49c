// The channel dialog of the real utility, driven as a user drives it.

#include "e2e/e2e_fixture.h"

#include <vector>

namespace {

// Builds the key under which Everything() files the product's "ap" value: the root's prefix, then
// the path below Software\Tarvix. It has to match that form exactly, or an assignment through it
// would add a second entry instead of replacing the stored one.
std::wstring ApName(HKEY root) {
    return std::wstring(root == HKEY_LOCAL_MACHINE ? L"HKLM\\" : L"HKCU\\") +
           L"Update\\ClientState\\{5C1F0B72-3E9A-4A07-B2D4-71E6C0F38D5B}\\ap";
}

// stored "ap" | checked radio | status line
struct OpeningCase {
    // The tag as a whole decides the channel, not the word in it: "1.1-dev" is expected to open on
    // Beta, while "2.0-dev" and "2.0-dev-full" both open on Dev.
    std::wstring ap;
    int radio;
    std::wstring status;
};

TEST_F(EndToEndRoad, OpensOnTheStoredChannelAndChangesNothing) {
    const OpeningCase cases[] = {
        {L"", IDC_RADIO_STABLE, L"You are currently on the Stable channel" + StatusClosing},
        {L"1.1-beta", IDC_RADIO_BETA, L"You are currently on the Beta channel" + StatusClosing},
        {L"2.0-dev", IDC_RADIO_DEV, L"You are currently on the Dev channel" + StatusClosing},
        {L"1.1-dev", IDC_RADIO_BETA, L"You are currently on the Beta channel" + StatusClosing},
        {L"2.0-dev-full", IDC_RADIO_DEV,
         L"You are currently on the Dev channel" + StatusClosing},
    };
    for (const OpeningCase& c : cases) {
        SCOPED_TRACE(Narrow(c.ap));
        // SetUp runs once for the whole test, so each case clears the keys itself; otherwise the
        // tag of the case before could decide what this one shows.
        RemoveProductKeys();
        SetEnableLua(1);
        RegisterProduct(HKEY_LOCAL_MACHINE, c.ap);
        // Taken after the seeding, so any difference found at the end of the case comes from the
        // utility's run.
        const RegistryTree before = Everything();

        UtilityProcess utility = StartUtility(L"");
        ASSERT_TRUE(utility.Started());
        HWND dialog = WaitForChannelDialog(utility.Id());
        ASSERT_NE(dialog, nullptr);
        // Comparing each button with the expected one also proves that the other two are
        // unchecked.
        for (const int id : {IDC_RADIO_STABLE, IDC_RADIO_BETA, IDC_RADIO_DEV}) {
            EXPECT_EQ(IsChecked(dialog, id), id == c.radio) << "radio " << id;
            EXPECT_TRUE(IsEnabled(dialog, id)) << "radio " << id;
        }
        EXPECT_TRUE(IsEnabled(dialog, IDOK));
        EXPECT_EQ(TextOf(GetDlgItem(dialog, IDC_STATUS_TEXT)), c.status)
            << Narrow(TextOf(GetDlgItem(dialog, IDC_STATUS_TEXT)));
        Click(dialog, IDCANCEL);
        // Close is expected to end the process with 1, and so it is after a successful Update
        // below; the exit code therefore does not tell whether anything was saved.
        EXPECT_EQ(utility.WaitForExit(), 1u);
        EXPECT_EQ(Everything(), before);
    }
}

TEST_F(EndToEndRoad, WarnsFirstThenOffersNoChoiceWhenTheChannelIsUnknown) {
    // not registered | registered with an unknown tag
    for (const bool registered : {false, true}) {
        SCOPED_TRACE(registered ? "unknown tag" : "not registered");
        RemoveProductKeys();
        SetEnableLua(1);
        // The unregistered case leaves the registry as RemoveProductKeys left it. Both cases must
        // show the same warning and the same disabled dialog.
        if (registered) RegisterProduct(HKEY_CURRENT_USER, L"-full");
        const RegistryTree before = Everything();

        UtilityProcess utility = StartUtility(L"");
        ASSERT_TRUE(utility.Started());
        const MessageBoxView box = WaitForMessageBox(utility.Id());
        ASSERT_NE(box.window, nullptr);
        // The dialog is looked up while the warning is still open, so that its handle can be
        // compared with the box's owner now and with the visible dialog later.
        HWND hidden = WaitForChannelDialog(utility.Id(), false, 1000);
        ASSERT_NE(hidden, nullptr);
        EXPECT_FALSE(IsWindowVisible(hidden)) << "the warning comes before the dialog";
        EXPECT_EQ(box.owner, hidden);
        EXPECT_EQ(box.caption, AppName);
        EXPECT_EQ(box.text, L"KEY NOT FOUND\n\nTarvix Quolbe is not installed, or is not using "
                            L"TarvixUpdate for updates.");
        EXPECT_EQ(box.icon, L"warning");
        EXPECT_EQ(box.buttons, std::vector<int>{IDOK});
        Dismiss(box);

        HWND dialog = WaitForChannelDialog(utility.Id());
        // The window that owned the warning is the one that appears after it, not a second dialog
        // created in its place.
        ASSERT_EQ(dialog, hidden);
        for (const int id : {IDOK, IDC_RADIO_STABLE, IDC_RADIO_BETA, IDC_RADIO_DEV}) {
            EXPECT_FALSE(IsEnabled(dialog, id)) << id;
        }
        for (const int id : {IDC_RADIO_STABLE, IDC_RADIO_BETA, IDC_RADIO_DEV}) {
            EXPECT_FALSE(IsChecked(dialog, id)) << id;
        }
        EXPECT_TRUE(IsEnabled(dialog, IDCANCEL));
        EXPECT_EQ(TextOf(GetDlgItem(dialog, IDC_STATUS_TEXT)),
                  L"You are currently on NO UPDATE CHANNEL" + StatusClosing);
        Click(dialog, IDCANCEL);
        EXPECT_EQ(utility.WaitForExit(), 1u);
        EXPECT_EQ(Everything(), before);
    }
}

// Both roots are registered with different channels. The status line reads Stable, the per-machine
// tag, so that installation is the one shown and changed, and the per-user "1.1-beta" must survive
// the Update.
TEST_F(EndToEndRoad, UpdateStoresTheChosenTagAndLosesNothingElse) {
    RegisterProduct(HKEY_LOCAL_MACHINE, L"");
    RegisterProduct(HKEY_CURRENT_USER, L"1.1-beta");
    RegistryTree expected = Everything();

    UtilityProcess utility = StartUtility(L"");
    HWND dialog = WaitForChannelDialog(utility.Id());
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(Choose(dialog, IDC_RADIO_DEV));
    EXPECT_FALSE(IsChecked(dialog, IDC_RADIO_STABLE));

    const MessageBoxView box = ClickUpdate(utility.Id(), dialog);
    ASSERT_NE(box.window, nullptr);
    EXPECT_EQ(box.caption, L"Changes were saved");
    EXPECT_EQ(box.text, L"Your changes have been saved.\nYou are now on the Dev branch.");
    EXPECT_EQ(box.icon, L"information");
    EXPECT_EQ(box.owner, dialog);
    EXPECT_EQ(box.buttons, std::vector<int>{IDOK});
    EXPECT_EQ(TextOf(GetDlgItem(dialog, IDC_STATUS_TEXT)),
              L"You are currently on the Stable channel" + StatusClosing)
        << "the status line changes once the box is dismissed";
    // Read while the box is still open: the value must already be stored when the message says so.
    const RegistryValue stored = StoredAp(HKEY_LOCAL_MACHINE);
    EXPECT_EQ(stored.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(stored.data, StringData(L"2.0-dev"));
    // The size in bytes counts the terminator: seven characters and the closing null, at two bytes
    // each, make 16.
    EXPECT_EQ(stored.data.size(), 16u);

    Dismiss(box);
    // The utility changes the text in its own process some time after the box closes, so the test
    // polls for it; a single read could still find the old line.
    EXPECT_TRUE(WaitUntil([&] {
        return TextOf(GetDlgItem(dialog, IDC_STATUS_TEXT)) ==
               L"You are currently on the Dev channel" + StatusClosing;
    }));
    Click(dialog, IDCANCEL);
    EXPECT_EQ(utility.WaitForExit(), 1u);

    // The snapshot from before the Update gets this one entry replaced. Comparing whole trees then
    // catches a lost, added or altered value anywhere else under the product's keys.
    expected[ApName(HKEY_LOCAL_MACHINE)] = RegistryValue{REG_SZ, StringData(L"2.0-dev")};
    EXPECT_EQ(Everything(), expected);
}

TEST_F(EndToEndRoad, AFailedWriteIsReportedAndTheDialogStaysAsItWas) {
    RegisterProduct(HKEY_LOCAL_MACHINE, L"1.1-beta");
    // The key is seeded first and made read-only afterwards, since the seeding has to write to it.
    ASSERT_TRUE(MakeClientStateReadOnly(HKEY_LOCAL_MACHINE, true));
    const RegistryTree before = Everything();

    UtilityProcess utility = StartUtility(L"");
    HWND dialog = WaitForChannelDialog(utility.Id());
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(Choose(dialog, IDC_RADIO_DEV));
    // The second round shows that a refused write leaves the dialog usable: Update can be clicked
    // again without choosing a channel anew, and gives the same message.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const MessageBoxView box = ClickUpdate(utility.Id(), dialog);
        ASSERT_NE(box.window, nullptr);
        EXPECT_EQ(box.caption, L"Unable to update branch info");
        EXPECT_EQ(box.text, L"Unable to change value. You must be an administrator of this "
                            L"computer\nto run this program.");
        EXPECT_EQ(box.icon, L"error");
        EXPECT_EQ(box.owner, dialog);
        Dismiss(box);
        // A message box keeps its owner disabled while it is open. Waiting for the dialog to be
        // enabled again keeps the checks below, and the next click on Update, from running too
        // early.
        ASSERT_TRUE(WaitUntil([&] { return IsWindowEnabled(dialog) != FALSE; }));
        // The user's choice stays on Dev although the status line still names Beta, the channel
        // that is really stored.
        EXPECT_TRUE(IsChecked(dialog, IDC_RADIO_DEV));
        EXPECT_FALSE(IsChecked(dialog, IDC_RADIO_BETA));
        EXPECT_EQ(TextOf(GetDlgItem(dialog, IDC_STATUS_TEXT)),
                  L"You are currently on the Beta channel" + StatusClosing);
        for (const int id : {IDOK, IDC_RADIO_STABLE, IDC_RADIO_BETA, IDC_RADIO_DEV}) {
            EXPECT_TRUE(IsEnabled(dialog, id)) << id;
        }
    }
    Click(dialog, IDCANCEL);
    EXPECT_EQ(utility.WaitForExit(), 1u);
    EXPECT_EQ(Everything(), before);
}

TEST_F(EndToEndRoad, APerUserInstallationIsChangedUnderTheUser) {
    RegisterProduct(HKEY_CURRENT_USER, L"2.0-dev");
    UtilityProcess utility = StartUtility(L"");
    // The helper returns only after waiting for the process to exit, so the registry is read below
    // once the utility has finished with it.
    EXPECT_EQ(ChangeChannelThenClose(utility, IDC_RADIO_STABLE).text,
              L"Your changes have been saved.\nYou are now on the Stable branch.");
    const RegistryValue stored = StoredAp(HKEY_CURRENT_USER);
    EXPECT_EQ(stored.type, static_cast<DWORD>(REG_SZ));
    // Stable is stored as an empty string, not by deleting the value: the two bytes are the
    // terminating null alone.
    EXPECT_EQ(stored.data, (std::vector<unsigned char>{0, 0}));
    EXPECT_TRUE(ReadTree(HKEY_LOCAL_MACHINE, L"Software\\Tarvix").empty());
}

TEST_F(EndToEndRoad, CloseEscapeAndTheCloseBoxAllEndTheDialog) {
    // how the user leaves
    const struct {
        const char* what;
        // Lambdas without captures convert to this plain function pointer, so each way of leaving
        // gets the dialog as its argument.
        void (*leave)(HWND);
    } ways[] = {
        {"Close", [](HWND dialog) { Click(dialog, IDCANCEL); }},
        {"Escape", [](HWND dialog) { PressEscape(dialog); }},
        {"close box", [](HWND dialog) { ClickCloseBox(dialog); }},
    };
    RegisterProduct(HKEY_CURRENT_USER, L"1.1-beta");
    const RegistryTree before = Everything();
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        // Each way ends the process, so the next one needs a utility of its own. The registration
        // stays the same throughout, and one comparison after the loop covers all three runs.
        UtilityProcess utility = StartUtility(L"");
        HWND dialog = WaitForChannelDialog(utility.Id());
        ASSERT_NE(dialog, nullptr);
        way.leave(dialog);
        EXPECT_EQ(utility.WaitForExit(), 1u);
    }
    EXPECT_EQ(Everything(), before);
}

}  // namespace
