// The dialog's icon is the program's own icon resource, as its title bar
// shows it. Under Wine a WM_GETICON sent from another process comes back
// empty, whatever icon the window has, so the check reads what the caption
// draws: Wine draws the caption itself here, the e2e fixture leaving the
// utility's windows unmanaged. The program sets no big icon.

#include "e2e/e2e_fixture.h"

#include <string>
#include <vector>

namespace {

constexpr DWORD Unset = 0xFFFFFFFF;

// The icon drawn as the caption draws the small icon, at the small icon's
// size, on a ground of one colour; 0x00RRGGBB, row by row.
std::vector<DWORD> DrawnOn(HICON icon, DWORD ground, int width, int height) {
    return PaintedPixels(width, height, ground, [&](HDC dc) {
        DrawIconEx(dc, 0, 0, icon, width, height, 0, nullptr, DI_NORMAL);
    });
}

// The pixels of the icon that cover their ground whole: the same on black
// and on white. Unset where the ground shows through.
std::vector<DWORD> OpaquePixels(HICON icon, int width, int height) {
    const std::vector<DWORD> onBlack = DrawnOn(icon, 0x000000, width, height);
    const std::vector<DWORD> onWhite = DrawnOn(icon, 0xFFFFFF, width, height);
    std::vector<DWORD> opaque(onBlack.size(), Unset);
    for (std::size_t at = 0; at < opaque.size() && at < onWhite.size(); ++at) {
        if (onBlack[at] == onWhite[at]) opaque[at] = onBlack[at];
    }
    return opaque;
}

// Whether `shown` (the window's pixels, `stride` a row) holds the opaque
// pixels of `icon` with its top-left corner anywhere in the window's first
// `span` rows and columns, the caption's corner where its icon stands.
bool ShowsIconNearCorner(const std::vector<DWORD>& shown, int stride,
                         const std::vector<DWORD>& icon, int width, int height, int span) {
    const int rows = static_cast<int>(shown.size()) / stride;
    for (int top = 0; top < span && top + height <= rows; ++top) {
        for (int left = 0; left < span && left + width <= stride; ++left) {
            bool same = true;
            for (int y = 0; y < height && same; ++y) {
                for (int x = 0; x < width && same; ++x) {
                    const DWORD want = icon[static_cast<std::size_t>(y * width + x)];
                    const auto at = static_cast<std::size_t>((top + y) * stride + left + x);
                    same = want == Unset || shown[at] == want;
                }
            }
            if (same) return true;
        }
    }
    return false;
}

TEST_F(EndToEnd, TheCaptionShowsTheProgramsOwnIcon) {
    // The icon the program loads: its icon group at the system's standard
    // icon size, read here from the program's file.
    HMODULE file = LoadLibraryExW(UtilityPath().c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(file, nullptr) << "error " << GetLastError();
    HICON own = static_cast<HICON>(LoadImageW(file, MAKEINTRESOURCEW(IDI_APP_ICON), IMAGE_ICON,
                                              GetSystemMetrics(SM_CXICON),
                                              GetSystemMetrics(SM_CYICON), 0));
    FreeLibrary(file);
    ASSERT_NE(own, nullptr) << "error " << GetLastError();
    // The caption draws it at the small icon's size.
    const int width = GetSystemMetrics(SM_CXSMICON);
    const int height = GetSystemMetrics(SM_CYSMICON);
    const std::vector<DWORD> expected = OpaquePixels(own, width, height);
    DestroyIcon(own);
    int opaque = 0;
    for (const DWORD pixel : expected) opaque += pixel != Unset;
    // Enough of the picture to tell it from any other icon.
    ASSERT_GE(opaque, width * height / 2) << "opaque pixels of the program's icon";

    RegisterProduct(HKEY_CURRENT_USER, L"1.1-beta");
    UtilityProcess utility = StartUtility(L"");
    HWND dialog = WaitForChannelDialog(utility.Id());
    ASSERT_NE(dialog, nullptr);
    RECT frame;
    GetWindowRect(dialog, &frame);
    const int stride = frame.right - frame.left;
    // The caption is drawn soon after the dialog shows; a miss waits the
    // backstop.
    const int span = 2 * GetSystemMetrics(SM_CYCAPTION);
    const bool shown = WaitUntil([&] {
        return ShowsIconNearCorner(PixelsOnScreen(dialog), stride, expected, width, height,
                                   span);
    });
    EXPECT_TRUE(shown) << "the program's icon, " << width << " by " << height
                       << ", nowhere in the caption's first " << span << " pixels";

    Click(dialog, IDCANCEL);
    EXPECT_EQ(utility.WaitForExit(), 1u);
}

}  // namespace
