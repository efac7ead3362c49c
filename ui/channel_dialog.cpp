/*
 * Runs the channel dialog as a modal window: it opens showing the channel read from CurrentAp, and
 * the OK button writes the one chosen by the radio buttons. Messages arrive in ChannelDialogProc,
 * which hands them to the functions below it. Applying a channel leaves the dialog open; only
 * IDCANCEL ends it.
 */
#include "ui/channel_dialog.h"

#include <optional>
#include <string>

#include "channel/channel_store.h"
#include "channel/shared_constants.h"
#include "resources/resource.h"
#include "ui/channel_texts.h"
#include "ui/dialog_look.h"

// Passes the icon from RunChannelDialog to the WM_INITDIALOG handler. LoadIconW gives a shared
// icon, so nobody destroys it.
HICON AppSmallIcon = nullptr;

void RunChannelDialog(HINSTANCE instance) {
    // The dialog sets its icon while it initialises, so load it first.
    AppSmallIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_APP_ICON));
    HWND owner = GetDesktopWindow();
    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_CHANNEL_DIALOG), owner, ChannelDialogProc, 0);
}

INT_PTR CALLBACK ChannelDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        OnInitChannelDialog(dialog);
        return TRUE;
    case WM_ERASEBKGND:
        return OnEraseBackground(dialog);
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            ApplySelectedChannel(dialog);
            return TRUE;
        // The dialog manager also turns Escape and the close box into IDCANCEL.
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    case WM_CTLCOLORSTATIC:
        // For this message the dialog procedure's return value is itself the brush for the
        // control's background.
        return reinterpret_cast<INT_PTR>(OnCtlColorStatic(
            dialog, reinterpret_cast<HWND>(lParam), reinterpret_cast<HDC>(wParam)));
    }
    return FALSE;
}

void OnInitChannelDialog(HWND dialog) {
    SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(AppSmallIcon));

    const Channel channel = ChannelFromAp(CurrentAp);
    const DialogOpening opening = DialogOpeningFor(channel);
    if (!opening.choicesEnabled) {
        // IDCANCEL is not in the list, so the dialog can still be closed when the choices are
        // disabled.
        for (const int id : {IDOK, IDC_RADIO_STABLE, IDC_RADIO_BETA, IDC_RADIO_DEV}) {
            EnableWindow(GetDlgItem(dialog, id), FALSE);
        }
    }
    if (opening.warn) {
        // The dialog is not shown until this returns, so the warning comes first.
        MessageBoxW(dialog, WarningText, AppName, MB_OK | MB_ICONWARNING);
    }
    UpdateStatusText(channel, dialog);
    // CheckDlgButton does not clear the other buttons of a group, so each of the three is set
    // explicitly.
    CheckDlgButton(dialog, IDC_RADIO_STABLE, opening.stableChecked ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, IDC_RADIO_DEV, opening.devChecked ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, IDC_RADIO_BETA, opening.betaChecked ? BST_CHECKED : BST_UNCHECKED);
}

void UpdateStatusText(Channel channel, HWND dialog) {
    const std::wstring text = ComposeStatusText(channel);
    SetWindowTextW(GetDlgItem(dialog, IDC_STATUS_TEXT), text.c_str());
}

void ApplySelectedChannel(HWND dialog) {
    const bool stable = IsDlgButtonChecked(dialog, IDC_RADIO_STABLE) != 0;
    const bool beta = IsDlgButtonChecked(dialog, IDC_RADIO_BETA) != 0;
    const bool dev = IsDlgButtonChecked(dialog, IDC_RADIO_DEV) != 0;
    const std::optional<Channel> channel = ChannelFromRadioStates(stable, beta, dev);
    // With no channel to apply, nothing is written and no message appears.
    if (!channel) return;

    // On failure the status text is left alone and goes on showing the earlier channel.
    if (!WriteChannel(*channel)) {
        MessageBoxW(dialog, FailureText, FailureCaption, MB_OK | MB_ICONERROR);
        return;
    }
    const std::wstring saved = ComposeSavedMessage(*channel);
    MessageBoxW(dialog, saved.c_str(), SavedCaption, MB_OK | MB_ICONINFORMATION);
    // MessageBoxW blocks, so the status text changes only after the user has closed the box.
    UpdateStatusText(*channel, dialog);
}
