// How the dialog manager lays out the open dialog.

#include "e2e/e2e_fixture.h"

namespace {

RECT ClientRectOf(HWND dialog, int id) {
    RECT rect;
    GetWindowRect(GetDlgItem(dialog, id), &rect);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

TEST_F(EndToEnd, TheDialogIsFixedInSizeWithTheLogoTopLeftAtItsBitmapsSize) {
    RegisterProduct(HKEY_CURRENT_USER, L"1.1-beta");
    UtilityProcess utility = StartUtility(L"");
    HWND dialog = WaitForChannelDialog(utility.Id());
    ASSERT_NE(dialog, nullptr);

    const RECT logo = ClientRectOf(dialog, IDC_LOGO);
    EXPECT_EQ(logo.right - logo.left, 48);
    EXPECT_EQ(logo.bottom - logo.top, 48);
    const RECT status = ClientRectOf(dialog, IDC_STATUS_TEXT);
    EXPECT_LT(logo.left, status.left);
    EXPECT_LE(logo.top, status.top);

    const LONG style = GetWindowLongW(dialog, GWL_STYLE);
    EXPECT_EQ(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0) << std::hex << style;
    EXPECT_NE(style & WS_SYSMENU, 0) << std::hex << style;

    // The template gives only Update and Close a tab stop; an automatic
    // radio button takes one while it is checked, as the button control does.
    for (const int id : {IDOK, IDCANCEL, IDC_STATUS_TEXT, IDC_RADIO_STABLE, IDC_RADIO_BETA,
                         IDC_RADIO_DEV, IDC_LOGO, IDC_NOTE_TEXT}) {
        const bool tabStop = (GetWindowLongW(GetDlgItem(dialog, id), GWL_STYLE) & WS_TABSTOP) != 0;
        EXPECT_EQ(tabStop, id == IDOK || id == IDCANCEL || id == IDC_RADIO_BETA) << id;
    }
    // Clicking one radio button unchecks the others.
    ASSERT_TRUE(Choose(dialog, IDC_RADIO_STABLE));
    EXPECT_FALSE(IsChecked(dialog, IDC_RADIO_BETA));
    EXPECT_FALSE(IsChecked(dialog, IDC_RADIO_DEV));

    Click(dialog, IDCANCEL);
    EXPECT_EQ(utility.WaitForExit(), 1u);
    EXPECT_EQ(StoredAp(HKEY_CURRENT_USER).data, StringData(L"1.1-beta"));
}

}  // namespace
