#pragma once

// Finding the utility's windows and acting on them as a user would, from
// another process. Every call that waits for the utility's answer is bounded
// (backstop.h): a window that does not answer in time fails the test.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e/backstop.h"
#include "e2e/utility_process.h"

inline constexpr wchar_t DialogTitle[] =
    L"Tarvix Quolbe - \x041A\x0430\x043D\x0430\x043B\x044B "
    L"\x041E\x0431\x043D\x043E\x0432\x043B\x0435\x043D\x0438\x044F 2.0";

// The text of a window of another process; "(no answer)" when it gave none.
std::wstring TextOf(HWND window);

// A text as printable ASCII, for test messages: other units show as '?'.
inline std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (const wchar_t unit : text) {
        narrow += unit >= 0x20 && unit < 0x7F ? static_cast<char>(unit) : '?';
    }
    return narrow;
}

// What a process shows, for a diagnostic: whether it still runs (or how it
// ended), and each of its top-level windows with its class and text.
std::string WhatTheProcessShows(DWORD processId, HANDLE process);

// Top-level dialog-class windows of the process, shown or not.
std::vector<HWND> DialogWindowsOf(DWORD processId);

// The channel dialog, once it exists (and, if asked, once it is shown); null
// after the timeout, or once the process has ended without it. A miss
// prints whether the process still runs and what windows it has.
HWND WaitForChannelDialog(DWORD processId, bool shown = true,
                          DWORD milliseconds = FailureBackstop);

// A message box as the user sees it.
struct MessageBoxView {
    HWND window = nullptr;
    std::wstring caption;
    std::wstring text;
    HWND owner = nullptr;
    std::wstring icon;  // "error", "warning", "information", or none
    std::vector<int> buttons;  // control ids of its push buttons
};

// The next shown message box of the process; window null as for
// WaitForChannelDialog.
// Telling its icon waits for it to be drawn; without `readIcon` the view has
// only the window, caption, text and owner, at once.
MessageBoxView WaitForMessageBox(DWORD processId, DWORD milliseconds = FailureBackstop,
                                 bool readIcon = true);
void Dismiss(const MessageBoxView& box);

// The pixels, 0x00RRGGBB row by row, of a width-by-height bitmap filled with
// `ground` (0x00RRGGBB) and then drawn on by `paint`.
std::vector<DWORD> PaintedPixels(int width, int height, DWORD ground,
                                 const std::function<void(HDC)>& paint);

// What the screen shows where the window stands, 0x00RRGGBB, row by row.
std::vector<DWORD> PixelsOnScreen(HWND window);

// Which system icon a message box's icon control shows, told from its
// pixels on screen: icon handles do not cross processes.
std::wstring IconShownBy(HWND iconControl);

// A click on a control of the dialog, queued as the mouse would queue it, so
// that a message box it opens does not block the caller.
void Click(HWND dialog, int id);
void PressEscape(HWND dialog);
void ClickCloseBox(HWND dialog);

// Clicks a radio button; false when it is not checked in time.
bool Choose(HWND dialog, int radio);

// Clicks Update and waits for the box it brings up.
MessageBoxView ClickUpdate(DWORD processId, HWND dialog);

bool IsChecked(HWND dialog, int id);
bool IsEnabled(HWND dialog, int id);

// Visible top-level windows of the process of any class.
int VisibleWindowsOf(DWORD processId);

// Polls until the condition holds; false after the timeout, or at once when
// the case's budget is spent.
template <typename Condition>
bool WaitUntil(Condition condition, DWORD milliseconds = FailureBackstop) {
    const DWORD bound = WithinBudget(milliseconds);
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start >= bound) return false;
        Sleep(20);
    }
    return true;
}
