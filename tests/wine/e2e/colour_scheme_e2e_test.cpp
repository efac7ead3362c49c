// The dialog's texts under the system's colours: readable under a
// high-contrast scheme as under the default one.

#include "e2e/e2e_fixture.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

namespace {

// Sets system colours for the processes started after it, and puts the
// earlier ones back when dropped, whatever the test's outcome.
class SystemColours {
public:
    SystemColours(std::vector<int> elements, std::vector<COLORREF> colours)
        : elements_(std::move(elements)) {
        for (const int element : elements_) earlier_.push_back(GetSysColor(element));
        SetSysColors(static_cast<int>(elements_.size()), elements_.data(), colours.data());
    }
    ~SystemColours() {
        SetSysColors(static_cast<int>(elements_.size()), elements_.data(), earlier_.data());
    }
    SystemColours(const SystemColours&) = delete;
    SystemColours& operator=(const SystemColours&) = delete;

private:
    std::vector<int> elements_;
    std::vector<COLORREF> earlier_;
};

// A COLORREF (0x00BBGGRR) as the screen pixels hold it (0x00RRGGBB).
DWORD AsPixel(COLORREF colour) {
    return (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);
}

bool Shows(const std::vector<DWORD>& pixels, DWORD pixel) {
    return std::find(pixels.begin(), pixels.end(), pixel) != pixels.end();
}

// The control's pixels right of `left`: a radio button's circle is drawn
// in colours of its own, whose highlight could pass for text.
std::vector<DWORD> PixelsRightOf(HWND control, int left) {
    RECT area;
    GetWindowRect(control, &area);
    const int width = area.right - area.left;
    const std::vector<DWORD> all = PixelsOnScreen(control);
    std::vector<DWORD> right;
    for (std::size_t at = 0; at < all.size(); ++at) {
        if (static_cast<int>(at % static_cast<std::size_t>(width)) >= left) {
            right.push_back(all[at]);
        }
    }
    return right;
}

constexpr int TextControls[] = {IDC_STATUS_TEXT, IDC_RADIO_STABLE, IDC_RADIO_BETA,
                                IDC_RADIO_DEV, IDC_NOTE_TEXT};

// scheme | the colours it sets (none: the system's own) | window, window text
TEST_F(EndToEnd, EveryTextShowsInTheWindowTextColourOnTheWindowColour) {
    struct Scheme {
        const char* what;
        bool set;
        COLORREF window;
        COLORREF windowText;
    };
    const Scheme schemes[] = {
        {"default colours", false, RGB(255, 255, 255), RGB(0, 0, 0)},
        {"high contrast: white on black", true, RGB(0, 0, 0), RGB(255, 255, 255)},
    };
    RegisterProduct(HKEY_CURRENT_USER, L"1.1-beta");
    for (const Scheme& scheme : schemes) {
        SCOPED_TRACE(scheme.what);
        std::optional<SystemColours> colours;
        if (scheme.set) {
            // As a high-contrast scheme sets them: windows and buttons dark.
            colours.emplace(std::vector<int>{COLOR_WINDOW, COLOR_WINDOWTEXT, COLOR_BTNFACE,
                                             COLOR_BTNTEXT},
                            std::vector<COLORREF>{scheme.window, scheme.windowText,
                                                  scheme.window, scheme.windowText});
        }
        ASSERT_EQ(GetSysColor(COLOR_WINDOW), scheme.window);
        ASSERT_EQ(GetSysColor(COLOR_WINDOWTEXT), scheme.windowText);

        UtilityProcess utility = StartUtility(L"");
        HWND dialog = WaitForChannelDialog(utility.Id());
        ASSERT_NE(dialog, nullptr);
        // Each control shows its ground and its text once it has painted.
        const auto painted = [&](int id) {
            const bool radio = id != IDC_STATUS_TEXT && id != IDC_NOTE_TEXT;
            const int circle = radio ? GetSystemMetrics(SM_CXMENUCHECK) + 4 : 0;
            const std::vector<DWORD> pixels = PixelsRightOf(GetDlgItem(dialog, id), circle);
            return Shows(pixels, AsPixel(scheme.window)) &&
                   Shows(pixels, AsPixel(scheme.windowText));
        };
        // Waits for the paint, not for a time: it passes only once it shows.
        WaitUntil(
            [&] { return std::all_of(std::begin(TextControls), std::end(TextControls), painted); },
            15000);
        for (const int id : TextControls) {
            EXPECT_TRUE(painted(id)) << "control " << id << " shows no text of colour 0x"
                                     << std::hex << scheme.windowText << " on 0x"
                                     << scheme.window;
        }
        Click(dialog, IDCANCEL);
        EXPECT_EQ(utility.WaitForExit(), 1u);
    }
}

}  // namespace
