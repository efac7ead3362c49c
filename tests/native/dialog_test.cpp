// The channel dialog's behaviour: how it opens, Update, Close, and what it
// reports.

#include "dialog_fixture.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/channel_texts.h"

namespace {

// Runs the channel dialog under scripted users and checks its controls, its message boxes and the
// stored "ap". Most tests install a product with a given tag, hand layer::SetUser a script and
// call Run, which plays the script while the dialog is open. What the dialog shows is checked
// inside the script; boxes, registry calls and stored data are checked after Run. Tests that loop
// over a table call SetUp for each row, because the layer's records, CurrentAp and AppSmallIcon
// would otherwise carry over from the row before.
const std::wstring Closing =
    L". Choose a different channel and click Update, or click Close to stay on this channel.";
const std::wstring NoChannelStatus = L"You are currently on NO UPDATE CHANNEL" + Closing;

// "ap" at start-up | checked radio (0: none) | choices enabled | status line
struct OpeningCase {
    std::wstring ap;
    int checked;
    bool enabled;
    std::wstring status;
};

// One "-full" is taken off and "1.1-dev" counts as Beta, so "2.0-dev-full" opens on Dev. "-full"
// alone is not shortened to an empty tag, which would mean Stable; it stays unrecognised.
// "1.1-DEV" shows that case matters. Every unrecognised tag gives the same dialog: no radio
// checked, choices disabled.
const OpeningCase OpeningCases[] = {
    {L"", IDC_RADIO_STABLE, true, L"You are currently on the Stable channel" + Closing},
    {L"2.0-dev", IDC_RADIO_DEV, true, L"You are currently on the Dev channel" + Closing},
    {L"2.0-dev-full", IDC_RADIO_DEV, true, L"You are currently on the Dev channel" + Closing},
    {L"1.1-beta", IDC_RADIO_BETA, true, L"You are currently on the Beta channel" + Closing},
    {L"1.1-dev", IDC_RADIO_BETA, true, L"You are currently on the Beta channel" + Closing},
    {L"?", 0, false, NoChannelStatus},
    {L"-full", 0, false, NoChannelStatus},
    {L"1.1-DEV", 0, false, NoChannelStatus},
    {std::wstring(1023, L'x'), 0, false, NoChannelStatus},
};

TEST_F(DialogTest, OpensOnTheChannelReadAtStartUp) {
    for (const OpeningCase& c : OpeningCases) {
        // The trace label takes at most 20 characters, so that the row of 1023 units does not
        // flood a failure message.
        SCOPED_TRACE(
            std::string(c.ap.begin(), c.ap.begin() + std::min<std::ptrdiff_t>(20, std::ssize(c.ap))));
        SetUp();
        InstallPerMachine(c.ap);
        layer::SetUser([&](HWND dialog) {
            for (const int id : {IDC_RADIO_STABLE, IDC_RADIO_BETA, IDC_RADIO_DEV}) {
                // In a row whose checked value is 0 no id matches, so all three radios must be
                // unchecked.
                EXPECT_EQ(Checked(dialog, id), id == c.checked ? BST_CHECKED : BST_UNCHECKED)
                    << "radio " << id;
                EXPECT_EQ(Enabled(dialog, id), c.enabled) << "radio " << id;
            }
            EXPECT_EQ(Enabled(dialog, IDOK), c.enabled);
            EXPECT_TRUE(Enabled(dialog, IDCANCEL));
            EXPECT_TRUE(Enabled(dialog, IDC_STATUS_TEXT));
            EXPECT_TRUE(Enabled(dialog, IDC_NOTE_TEXT));
            EXPECT_EQ(StatusText(dialog), c.status);
            layer::Click(dialog, IDCANCEL);
        });
        Run();
        // Rows with disabled choices get one box, the warning at opening. Rows with a known
        // channel open silently.
        EXPECT_EQ(layer::MessageBoxes().size(), c.enabled ? 0u : 1u);
        EXPECT_TRUE(layer::DialogEnded(layer::LastDialog()));
    }
}

TEST_F(DialogTest, WarnsBeforeTheDialogIsShownWhenTheProductIsNotRegistered) {
    // No product key has been put into the registry, so loading leaves "?" in CurrentAp, the mark
    // the dialog warns about.
    LoadCurrentChannel();
    ASSERT_EQ(CurrentAp, L"?");
    Run();
    ASSERT_EQ(layer::MessageBoxes().size(), 1u);
    const layer::MessageBoxRecord& box = layer::MessageBoxes()[0];
    EXPECT_EQ(box.owner, layer::LastDialog());
    // The warning comes up during initialisation, before the dialog is visible, although the
    // dialog already exists and owns the box.
    EXPECT_FALSE(box.ownerVisible);
    EXPECT_EQ(box.text, WarningText);
    EXPECT_EQ(box.caption, L"Tarvix Quolbe Pellwick");
    EXPECT_EQ(box.type, static_cast<UINT>(MB_OK | MB_ICONWARNING));
}

TEST_F(DialogTest, OpensInTheOrderIconDisableWarnStatusRadios) {
    InstallPerMachine(L"?");
    Run();
    std::vector<std::string> seen;
    for (const layer::Call& call : layer::Calls()) {
        if (call.function == "SendMessageW" || call.function == "EnableWindow" ||
            call.function == "MessageBoxW" || call.function == "SetWindowTextW" ||
            call.function == "CheckDlgButton") {
            // Four characters hold a whole control id such as 1003, and they cut the longer
            // subject of the message box down to a short prefix.
            seen.push_back(call.function + " " + std::string(call.subject.begin(), call.subject.end()).substr(0, 4));
        }
        // Calls made after the dialog ends are no part of the opening order.
        if (call.function == "EndDialog") break;
    }
    // The choices are disabled before the box goes up, and the status line and radios are set
    // after it is dismissed. The radios are set in the order Stable, Dev, Beta, which differs from
    // their order by id.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "SendMessageW 128",  // WM_SETICON
                        "EnableWindow 1", "EnableWindow 1001", "EnableWindow 1002",
                        "EnableWindow 1003", "MessageBoxW KEY ", "SetWindowTextW 1000",
                        "CheckDlgButton 1001", "CheckDlgButton 1003", "CheckDlgButton 1002"}));
}

// The icon is the program's own, from its own module: a null instance
// would ask the system for an icon it does not have.
TEST_F(DialogTest, SetsTheLoadedIconAsTheSmallIconOnly) {
    InstallPerMachine(L"");
    Run();
    EXPECT_EQ(AppSmallIcon, layer::AppIconHandle());
    EXPECT_EQ(layer::SmallIcon(layer::LastDialog()), layer::AppIconHandle());
    EXPECT_EQ(layer::BigIcon(layer::LastDialog()), nullptr);
    const auto instance = reinterpret_cast<std::uintptr_t>(layer::ModuleInstance());
    for (const char* function : {"LoadIconW", "DialogBoxParamW"}) {
        ASSERT_EQ(layer::CountCalls(function), 1) << function;
        EXPECT_EQ(layer::CallsOf(function)[0].arguments.at("hInstance"), instance) << function;
    }
    // Loaded before the dialog exists.
    const std::vector<std::string> names = layer::CallNames();
    // The icon's position in this list is used below as an index into layer::Calls(), which works
    // because both hold the same calls in the same order.
    const auto icon = std::find(names.begin(), names.end(), "LoadIconW");
    ASSERT_NE(icon, names.end());
    // A missing DialogBoxParamW would give the end iterator and pass this comparison; the count
    // asserted in the loop above rules that out.
    EXPECT_LT(icon, std::find(names.begin(), names.end(), "DialogBoxParamW"));
    EXPECT_EQ(layer::Calls()[static_cast<std::size_t>(icon - names.begin())].subject, L"101");
}

TEST_F(DialogTest, IsOwnedByTheDesktopWindow) {
    InstallPerMachine(L"1.1-beta");
    Run();
    ASSERT_EQ(layer::CountCalls("DialogBoxParamW"), 1);
    for (const layer::Call& call : layer::Calls()) {
        if (call.function == "DialogBoxParamW") {
            // Checked apart from the equality below, which would also hold if both handles were
            // null.
            EXPECT_NE(call.owner, nullptr);
            EXPECT_EQ(call.owner, layer::DesktopWindow());
        }
    }
}

TEST_F(DialogTest, AMissingIconLeavesTheDialogWithoutOne) {
    layer::SetIconAvailable(false);
    InstallPerMachine(L"1.1-beta");
    bool opened = false;
    layer::SetUser([&](HWND dialog) {
        opened = true;
        layer::Click(dialog, IDCANCEL);
    });
    Run();
    EXPECT_TRUE(opened);
    EXPECT_EQ(AppSmallIcon, nullptr);
    EXPECT_EQ(layer::SmallIcon(layer::LastDialog()), nullptr);
}

TEST_F(DialogTest, AMissingTemplateShowsNothingAndReturns) {
    // Reset drops the template that SetUp defined. It has to come before InstallPerMachine, whose
    // registry keys it would drop as well. The tag "?" would bring up the warning if the dialog
    // opened, so the absence of boxes shows that the warning depends on the dialog being created.
    layer::Reset();  // no template defined
    InstallPerMachine(L"?");
    Run();
    EXPECT_EQ(layer::LastDialog(), nullptr);
    EXPECT_TRUE(layer::MessageBoxes().empty());
}

TEST_F(DialogTest, UpdateStoresTheCheckedChannelAndReportsIt) {
    InstallPerMachine(L"1.1-beta");
    std::wstring statusWhileBoxUp;
    layer::SetUser([&](HWND dialog) {
        // This callback runs while the box is up, that is, inside the click on IDOK below. It
        // catches the status line at a moment the outer script cannot see.
        layer::SetMessageBoxUser([&] { statusWhileBoxUp = StatusText(dialog); });
        layer::Click(dialog, IDC_RADIO_DEV);
        layer::Click(dialog, IDOK);
        EXPECT_EQ(StatusText(dialog), L"You are currently on the Dev channel" + Closing);
        EXPECT_EQ(Checked(dialog, IDC_RADIO_DEV), static_cast<UINT>(BST_CHECKED));
        EXPECT_EQ(Checked(dialog, IDC_RADIO_BETA), static_cast<UINT>(BST_UNCHECKED));
        layer::Click(dialog, IDCANCEL);
    });
    Run();
    // The stored data includes its terminator: seven units of "2.0-dev" and one null make 8. The
    // length is passed because a string built from the literal alone would stop at the null.
    EXPECT_EQ(StoredAp(), std::wstring(L"2.0-dev\0", 8));
    ASSERT_EQ(layer::MessageBoxes().size(), 1u);
    const layer::MessageBoxRecord& box = layer::MessageBoxes()[0];
    EXPECT_EQ(box.owner, layer::LastDialog());
    EXPECT_TRUE(box.ownerVisible);
    EXPECT_EQ(box.text, L"Your changes have been saved.\nYou are now on the Dev branch.");
    EXPECT_EQ(box.caption, L"Changes were saved");
    EXPECT_EQ(box.type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
    // The status line changes only once the box is dismissed.
    EXPECT_EQ(statusWhileBoxUp, L"You are currently on the Beta channel" + Closing);
    // The process keeps the tag it read.
    EXPECT_EQ(CurrentAp, L"1.1-beta");
    EXPECT_EQ(layer::OpenKeyCount(), 0);
}

// The start-up tag "1.1-dev-full" loses its suffix and is renamed to "1.1-beta", so the dialog
// opens with Beta checked. Update without a new choice still writes, and the registry then holds
// the normalised tag: eight units and a null, 9 in all.
TEST_F(DialogTest, UpdateOnTheChannelOnShowStoresItAgain) {
    InstallPerMachine(L"1.1-dev-full");
    layer::SetUser([](HWND dialog) {
        layer::Click(dialog, IDOK);
        layer::Click(dialog, IDCANCEL);
    });
    Run();
    EXPECT_EQ(StoredAp(), std::wstring(L"1.1-beta\0", 9));
    ASSERT_EQ(layer::MessageBoxes().size(), 1u);
    EXPECT_EQ(layer::MessageBoxes()[0].text,
              L"Your changes have been saved.\nYou are now on the Beta branch.");
}

TEST_F(DialogTest, AFailedUpdateChangesNothingAndCanBeTriedAgain) {
    InstallPerMachine(L"");
    // Denied after the installation is set up and loaded, so the dialog opens normally on Stable
    // and the refusal is first met by Update.
    layer::DenyWrite(MachineState);
    layer::SetUser([](HWND dialog) {
        layer::Click(dialog, IDC_RADIO_BETA);
        layer::Click(dialog, IDOK);
        EXPECT_EQ(Checked(dialog, IDC_RADIO_BETA), static_cast<UINT>(BST_CHECKED));
        EXPECT_EQ(Checked(dialog, IDC_RADIO_STABLE), static_cast<UINT>(BST_UNCHECKED));
        EXPECT_EQ(StatusText(dialog), L"You are currently on the Stable channel" + Closing);
        for (const int id : {IDOK, IDC_RADIO_STABLE, IDC_RADIO_BETA, IDC_RADIO_DEV}) {
            EXPECT_TRUE(Enabled(dialog, id)) << id;
        }
        layer::Click(dialog, IDOK);
        layer::Click(dialog, IDCANCEL);
    });
    Run();
    // One attempt for each of the two clicks on IDOK: a failure neither retries by itself nor
    // blocks the next try.
    EXPECT_EQ(layer::CountCalls("RegCreateKeyExW"), 2);
    ASSERT_EQ(layer::MessageBoxes().size(), 2u);
    for (const layer::MessageBoxRecord& box : layer::MessageBoxes()) {
        EXPECT_EQ(box.owner, layer::LastDialog());
        EXPECT_EQ(box.text, L"Unable to change value. You must be an administrator of this "
                            L"computer\nto run this program.");
        EXPECT_EQ(box.caption, L"Unable to update branch info");
        EXPECT_EQ(box.type, static_cast<UINT>(MB_OK | MB_ICONERROR));
    }
    // The empty tag as it was installed: no text, just the terminating null.
    EXPECT_EQ(StoredAp(), std::wstring(L"\0", 1));
    EXPECT_EQ(layer::OpenKeyCount(), 0);
}

TEST_F(DialogTest, UpdateWithNoRadioCheckedDoesNothing) {
    InstallPerMachine(L"2.0-dev");
    layer::SetUser([](HWND dialog) {
        // Clicking a radio checks it, so a state with none checked has to be forced by clearing
        // the button directly.
        CheckDlgButton(dialog, IDC_RADIO_DEV, BST_UNCHECKED);
        layer::Send(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        layer::Click(dialog, IDCANCEL);
    });
    Run();
    EXPECT_TRUE(layer::MessageBoxes().empty());
    // RegCreateKeyExW is the call an Update makes to write, as the failed-update test counts, so
    // its absence shows that no write was begun.
    EXPECT_FALSE(layer::WasCalled("RegCreateKeyExW"));
}

TEST_F(DialogTest, EnterOnADialogWithoutChoicesStoresNothing) {
    InstallPerMachine(L"?");
    layer::SetUser([](HWND dialog) {
        // The default button is disabled, but the dialog manager may still
        // send IDOK for the Enter key.
        layer::Send(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        layer::Click(dialog, IDCANCEL);
    });
    Run();
    EXPECT_EQ(layer::MessageBoxes().size(), 1u);  // the opening warning only
    EXPECT_FALSE(layer::WasCalled("RegCreateKeyExW"));
    // Still the installed value, "?" and its null.
    EXPECT_EQ(StoredAp(), std::wstring(L"?\0", 2));
}

// message | wParam | result | whether Update ran | whether the dialog ended
struct MessageCase {
    const char* what;
    UINT message;
    WPARAM wParam;
    INT_PTR result;
    bool updated;
    bool ended;
};

TEST_F(DialogTest, DispatchesCommandsByTheirLowWordOnly) {
    // The command is the low word of wParam, the notification code the high word. MAKEWPARAM(IDOK,
    // 0x1234) is 0x12340001, whose low word 1 is IDOK, so it updates just as a click does.
    // WM_CLOSE is answered with FALSE, which leaves it to the default handling.
    const MessageCase cases[] = {
        {"Update clicked", WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), TRUE, true, false},
        {"Update, other notification", WM_COMMAND, MAKEWPARAM(IDOK, 0x1234), TRUE, true, false},
        {"Close clicked", WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), TRUE, false, true},
        {"Escape / close box", WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), TRUE, false, true},
        {"radio clicked", WM_COMMAND, MAKEWPARAM(IDC_RADIO_BETA, BN_CLICKED), FALSE, false, false},
        {"unknown command", WM_COMMAND, MAKEWPARAM(0x7777, 0), FALSE, false, false},
        {"WM_CLOSE", WM_CLOSE, 0, FALSE, false, false},
        {"unhandled message", 0x0400, 0, FALSE, false, false},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        InstallPerMachine(L"1.1-beta");
        // Neither TRUE nor FALSE, so a message that got no answer would show.
        INT_PTR result = -5;
        bool ended = false;
        layer::SetUser([&](HWND dialog) {
            result = layer::Send(dialog, c.message, c.wParam, 0);
            // Read before the closing click, which ends the dialog in the rows whose message did
            // not.
            ended = layer::DialogEnded(dialog);
            layer::Click(dialog, IDCANCEL);
        });
        Run();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(ended, c.ended);
        // "1.1-beta" is a known tag, so no warning is shown at opening and a box here can come
        // only from Update.
        EXPECT_EQ(layer::MessageBoxes().size(), c.updated ? 1u : 0u);
        EXPECT_EQ(layer::DialogResult(layer::LastDialog()), IDCANCEL);
    }
}

TEST_F(DialogTest, InitialisationAnswersTrueAndLeavesTheFocusToTheSystem) {
    InstallPerMachine(L"");
    INT_PTR result = 0;
    layer::SetUser([&](HWND dialog) {
        // The message sent while the dialog opened was answered before the script ran, so it is
        // sent again to see the result. TRUE asks the system to set the default focus.
        result = layer::Send(dialog, WM_INITDIALOG, 0, 0);
        layer::Click(dialog, IDCANCEL);
    });
    Run();
    EXPECT_EQ(result, TRUE);
}

}  // namespace
