#pragma once

#include <windows.h>

#include "channel/channel_model.h"

// The application icon, loaded before the dialog opens. Shared with the
// system: never destroyed.
extern HICON AppSmallIcon;

// Loads the icon and runs the modal channel dialog until the user closes it.
void RunChannelDialog(HINSTANCE instance);

INT_PTR CALLBACK ChannelDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

void OnInitChannelDialog(HWND dialog);
void UpdateStatusText(Channel channel, HWND dialog);

// Stores the channel of the checked radio button and reports the outcome.
// Changes no control but the status line, and that only after success.
void ApplySelectedChannel(HWND dialog);
