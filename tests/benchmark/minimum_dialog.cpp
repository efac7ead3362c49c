// The least that any program showing the utility's dialog must do: its
// resources (the dialog, the logo, the icon and the manifest), the icon
// loaded before the dialog and set as its small icon, the desktop window as
// its owner. The utility's start-up time is held against this one's.

#include <windows.h>

#include "resources/resource.h"

namespace {

INT_PTR CALLBACK MinimumDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        SendMessageW(dialog, WM_SETICON, ICON_SMALL, lParam);
        return TRUE;  // the first tab stop takes the focus
    case WM_COMMAND:
        if (LOWORD(wParam) != IDCANCEL) return FALSE;
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
    // The icon reaches WM_INITDIALOG as the dialog's creation parameter.
    const HICON icon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_APP_ICON));
    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_CHANNEL_DIALOG), GetDesktopWindow(),
                    MinimumDialogProc, reinterpret_cast<LPARAM>(icon));
    return 0;
}
