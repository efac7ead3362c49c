// The utility's open handles over many Updates. Every Update opens or creates
// the ClientState key and shows a message box; whatever it takes for that it
// must give back, so the count after the last Update is the count after the
// first (which has paid for what is loaded once).

#include "e2e/e2e_fixture.h"

#include <cstdio>

namespace {

constexpr int Updates = 50;
static_assert(Updates % 2 == 0, "the last Update of an alternating run chooses Dev");

// what the run exercises | root | key read-only | channels alternate, the key
// removed before each Update | caption of every message box
struct UpdateRun {
    const char* what;
    HKEY root;
    bool readOnly;
    bool alternate;
    const wchar_t* caption;
};

// Clicks Update `Updates` times, each message box awaited and dismissed;
// `counts` gets the handle count after the first and after the last.
void ClickUpdateRepeatedly(const UpdateRun& run, HANDLE process, DWORD processId,
                           DWORD (&counts)[2]) {
    HWND dialog = WaitForChannelDialog(processId);
    ASSERT_NE(dialog, nullptr);
    for (int update = 1; update <= Updates; ++update) {
        SCOPED_TRACE(update);
        const int radio =
            run.alternate && update % 2 == 1 ? IDC_RADIO_STABLE : IDC_RADIO_DEV;
        if (update == 1 || run.alternate) {
            ASSERT_TRUE(Choose(dialog, radio));
        }
        if (run.alternate) RegDeleteTreeW(run.root, ClientStateKeyPath);

        Click(dialog, IDOK);
        const MessageBoxView box = WaitForMessageBox(processId, FailureBackstop, /*readIcon=*/false);
        ASSERT_NE(box.window, nullptr);
        ASSERT_EQ(box.caption, run.caption);
        Dismiss(box);
        ASSERT_TRUE(WaitUntil([&] { return !IsWindow(box.window) && IsWindowEnabled(dialog); }));

        if (update == 1) counts[0] = HandleCountOf(process);
        if (update == Updates) counts[1] = HandleCountOf(process);
    }
    Click(dialog, IDCANCEL);
}

TEST_F(EndToEnd, FiftyUpdatesLeaveAsManyHandlesOpenAsTheFirst) {
    const UpdateRun runs[] = {
        {"the same channel stored again", HKEY_CURRENT_USER, false, false,
         L"Changes were saved"},
        {"every write refused", HKEY_LOCAL_MACHINE, true, false,
         L"Unable to update branch info"},
        {"channels alternating, the key created anew", HKEY_CURRENT_USER, false, true,
         L"Changes were saved"},
    };
    for (const UpdateRun& run : runs) {
        SCOPED_TRACE(run.what);
        RemoveProductKeys();
        SetEnableLua(1);
        RegisterProduct(run.root, L"1.1-beta");
        if (run.readOnly) {
            ASSERT_TRUE(MakeClientStateReadOnly(run.root, true));
        }

        UtilityProcess utility = StartUtility(L"");
        ASSERT_TRUE(utility.Started());
        DWORD counts[2] = {0, 0};
        ClickUpdateRepeatedly(run, utility.Handle(), utility.Id(), counts);
        if (HasFatalFailure()) return;
        EXPECT_EQ(utility.WaitForExit(), 1u);

        std::printf("handles of the utility, %s: %lu after Update 1, %lu after Update %d\n",
                    run.what, counts[0], counts[1], Updates);
        EXPECT_NE(counts[0], 0u) << "the count is read";
        EXPECT_EQ(counts[1], counts[0]);
        // The last Update chose Dev in every run; a refused one stored nothing.
        EXPECT_EQ(StoredAp(run.root).data, StringData(run.readOnly ? L"1.1-beta" : L"2.0-dev"));
    }
}

}  // namespace
