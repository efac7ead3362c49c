#pragma once

#include <windows.h>

// WM_ERASEBKGND: paints the whole client area with the stock white brush.
// FALSE, with nothing painted, when no device context can be had.
BOOL OnEraseBackground(HWND dialog);

// WM_CTLCOLORSTATIC: text in the system window-text colour without a
// background, on the system window brush, for the radio buttons, the status
// line and the note; NULL, the default colours, for any other control.
// Creates no brush.
HBRUSH OnCtlColorStatic(HWND dialog, HWND control, HDC dc);
