// The least a program can do to show the utility's dialog, without even its
// icon or logo: the bare floor under the utility's start-up time.

#include <windows.h>

#include "resources/resource.h"

namespace {

INT_PTR CALLBACK BaselineDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        // TRUE lets the dialog manager give the first tab stop the focus, as a
        // usable dialog needs; that activates the dialog before it is shown.
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) != IDCANCEL) return FALSE;
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_CHANNEL_DIALOG), nullptr, BaselineDialogProc, 0);
    return 0;
}
