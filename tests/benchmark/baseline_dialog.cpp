// The least a program can do to show a dialog: what the utility's start-up
// time is measured against.

#include <windows.h>

#include "resources/resource.h"

namespace {

INT_PTR CALLBACK BaselineDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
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
