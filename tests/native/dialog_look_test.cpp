// The dialog's white ground and its transparent static texts.

#include "dialog_fixture.h"

namespace {

// Sends WM_ERASEBKGND and WM_CTLCOLORSTATIC to a running channel dialog and checks what the layer
// recorded of the painting. Each test installs a product, scripts a user, and lets Run open the
// dialog. The script runs inside Run, so it ends with a click on IDCANCEL to close the dialog.
// Values that must outlive the script are captured by reference and judged after Run returns.
TEST_F(DialogTest, EraseBackgroundFillsTheClientAreaWhite) {
    InstallPerMachine(L"");
    INT_PTR result = FALSE;
    std::size_t fillsBefore = 0;
    int paintsBefore = 0;
    layer::SetUser([&](HWND dialog) {
        // Counted just before the message is sent, so that painting done while the dialog opened
        // is not taken for the answer to this message.
        fillsBefore = layer::Fills().size();
        paintsBefore = layer::CountCalls("EndPaint");
        result = layer::Send(dialog, WM_ERASEBKGND,
                             reinterpret_cast<WPARAM>(layer::NewDeviceContext()), 0);
        layer::Click(dialog, IDCANCEL);
    });
    Run();
    EXPECT_EQ(result, TRUE);
    ASSERT_EQ(layer::Fills().size(), fillsBefore + 1);
    const layer::Fill& fill = layer::Fills().back();
    EXPECT_EQ(fill.brush, layer::WhiteBrush());
    EXPECT_EQ(fill.rect.left, 0);
    EXPECT_EQ(fill.rect.top, 0);
    EXPECT_EQ(fill.rect.right, 590);
    EXPECT_EQ(fill.rect.bottom, 241);
    EXPECT_EQ(layer::CountCalls("EndPaint"), paintsBefore + 1);
    EXPECT_EQ(layer::CountCalls("BeginPaint"), layer::CountCalls("EndPaint"));
}

TEST_F(DialogTest, EraseBackgroundWithoutADeviceContextPaintsNothing) {
    InstallPerMachine(L"");
    // With BeginPaint failing and a wParam of 0, the handler has no device context from either
    // source. The result starts as TRUE, so the FALSE expected below has to come from the handler.
    layer::Fail("BeginPaint");
    INT_PTR result = TRUE;
    layer::SetUser([&](HWND dialog) {
        result = layer::Send(dialog, WM_ERASEBKGND, 0, 0);
        layer::Click(dialog, IDCANCEL);
    });
    Run();
    EXPECT_EQ(result, FALSE);
    EXPECT_TRUE(layer::Fills().empty());
    EXPECT_FALSE(layer::WasCalled("EndPaint"));
}

// control, by its name and by its number, which tools outside the program
// know it by | whether it is drawn transparently on the window brush, in
// the window-text colour; under the default colours and under a
// high-contrast scheme, whose window text is white
TEST_F(DialogTest, StaticColoursForEachControl) {
    const struct {
        const char* name;
        int id;
        bool transparent;
    } cases[] = {
        {"IDC_RADIO_STABLE", 1001, true}, {"IDC_RADIO_BETA", 1002, true},
        {"IDC_RADIO_DEV", 1003, true},    {"IDC_STATUS_TEXT", 1000, true},
        {"IDC_NOTE_TEXT", 1004, true},    {"IDC_LOGO", 130, false},
        {"IDOK", 1, false},               {"IDCANCEL", 2, false},
    };
    // A handler that hard-coded black text would pass with 0x000000 and fail with 0xFFFFFF.
    for (const COLORREF windowText : {COLORREF{0x000000}, COLORREF{0xFFFFFF}}) {
        SCOPED_TRACE(windowText);
        SetUp();
        InstallPerMachine(L"");
        layer::SetWindowTextColour(windowText);
        layer::SetUser([&](HWND dialog) {
            for (const auto& c : cases) {
                SCOPED_TRACE(c.name);
                // A missing control would go out as an lParam of 0, and the rows that expect no
                // brush could then pass without testing any control.
                EXPECT_NE(GetDlgItem(dialog, c.id), nullptr) << "no control " << c.id;
                HDC dc = layer::NewDeviceContext();
                const INT_PTR brush =
                    layer::Send(dialog, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                reinterpret_cast<LPARAM>(GetDlgItem(dialog, c.id)));
                if (c.transparent) {
                    EXPECT_EQ(brush, reinterpret_cast<INT_PTR>(layer::WindowColourBrush()));
                    EXPECT_EQ(layer::BackgroundMode(dc), TRANSPARENT);
                    EXPECT_EQ(layer::TextColour(dc), windowText);
                } else {
                    // An answer of 0 supplies no brush. The mode and colour expected here differ
                    // from what a transparent row sets, which shows that the handler left the
                    // context alone.
                    EXPECT_EQ(brush, 0);
                    EXPECT_EQ(layer::BackgroundMode(dc), 0);
                    EXPECT_EQ(layer::TextColour(dc), 0xFFFFFFFFu);
                }
            }
            layer::Click(dialog, IDCANCEL);
        });
        Run();
    }
}

}  // namespace
