#include "ui/dialog_look.h"

#include "resources/resource.h"

BOOL OnEraseBackground(HWND dialog) {
    // Paint through BeginPaint's context, clipped to the update region, not
    // the one the message carries.
    PAINTSTRUCT paint = {};
    HDC dc = BeginPaint(dialog, &paint);
    if (dc == nullptr) return FALSE;
    HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    RECT client = {};
    GetClientRect(dialog, &client);
    FillRect(dc, &client, white);
    EndPaint(dialog, &paint);
    return TRUE;
}

HBRUSH OnCtlColorStatic(HWND dialog, HWND control, HDC dc) {
    static constexpr int TransparentControls[] = {
        IDC_RADIO_STABLE, IDC_RADIO_BETA, IDC_RADIO_DEV, IDC_STATUS_TEXT, IDC_NOTE_TEXT,
    };
    for (const int id : TransparentControls) {
        if (GetDlgItem(dialog, id) != control) continue;
        SetBkMode(dc, TRANSPARENT);
        // The colour the system pairs with the window brush: black by
        // default, light where a high-contrast scheme makes the window dark.
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        return GetSysColorBrush(COLOR_WINDOW);
    }
    return nullptr;
}
