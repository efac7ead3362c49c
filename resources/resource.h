#pragma once

// Identifiers of the resources and of the dialog's controls, shared by the
// resource script and the code.

#define IDI_APP_ICON 101
#define IDD_CHANNEL_DIALOG 128
#define IDB_LOGO 129
#define IDC_LOGO 130

#define IDC_STATUS_TEXT 1000
// The three radio buttons are numbered in a row, Stable first.
#define IDC_RADIO_STABLE 1001
#define IDC_RADIO_BETA 1002
#define IDC_RADIO_DEV 1003
#define IDC_NOTE_TEXT 1004
