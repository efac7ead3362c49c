/*
 * Finds another process's top-level windows, reads their text, state and icon, and drives them
 * with posted messages. Enumeration through WindowsOf feeds the polling in WaitForDialogWindow, on
 * which the waits for the channel dialog and for message boxes both rest. Questions that need an
 * answer go out through SendMessageTimeoutW with a bound, while clicks and keys are posted, so a
 * modal box opened by a click does not hold the caller. Icons are told by comparing pixels copied
 * from the screen with system icons painted into a memory bitmap, so an icon must be drawn and
 * uncovered to be recognised.
 */
#include "e2e/utility_windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

namespace {

struct Search {
    DWORD processId;
    std::vector<HWND> found;
    bool anyClass;
    bool visibleOnly;
};

// EnumWindows goes on while this returns TRUE, so a window that is passed over returns TRUE as
// well; FALSE would end the search early.
BOOL CALLBACK CollectWindow(HWND window, LPARAM context) {
    Search& search = *reinterpret_cast<Search*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search.processId) return TRUE;
    if (search.visibleOnly && !IsWindowVisible(window)) return TRUE;
    wchar_t className[64] = L"";
    GetClassNameW(window, className, 64);
    // #32770 is the system's dialog class, which message boxes share, so callers must tell the two
    // apart themselves. If the class name cannot be read it stays empty and matches only under
    // anyClass.
    if (search.anyClass || std::wstring(className) == L"#32770") search.found.push_back(window);
    return TRUE;
}

std::vector<HWND> WindowsOf(DWORD processId, bool anyClass, bool visibleOnly) {
    Search search{processId, {}, anyClass, visibleOnly};
    // EnumWindows returns after its last callback, so the address of a local is good for the whole
    // search.
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

BOOL CALLBACK CollectChild(HWND child, LPARAM context) {
    reinterpret_cast<std::vector<HWND>*>(context)->push_back(child);
    return TRUE;
}

std::vector<HWND> ChildrenOf(HWND window) {
    std::vector<HWND> children;
    // This reaches all descendants, not just direct children.
    EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&children));
    return children;
}

std::wstring ClassOf(HWND window) {
    wchar_t className[64] = L"";
    GetClassNameW(window, className, 64);
    return className;
}

}  // namespace

namespace {

// Sends a message to a window of another process and waits for the answer
// no longer than the message backstop, within the case's budget, so that a
// hung utility cannot hang the test. A window that does not answer in time
// fails the test; one that is gone does not: a window looked for may have
// closed meanwhile.
bool SendBounded(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR& answer) {
    const DWORD bound = WithinBudget(MessageBackstop);
    // Zero stands for a timeout and for a failed send alike; IsWindow below separates a mute
    // window from one that has gone.
    if (SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, bound, &answer) != 0) {
        return true;
    }
    if (IsWindow(window)) {
        ADD_FAILURE() << "window " << window << " did not answer message 0x" << std::hex
                      << message << " within " << std::dec << bound << " ms";
    }
    return false;
}

// A diagnostic's message: asked briefly, outside the budget, and never a
// failure of its own (the diagnostic tells of one already).
bool SendBriefly(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR& answer) {
    constexpr DWORD brief = 1000;
    // SMTO_ABORTIFHUNG gives up before the second has passed if the system already regards the
    // window's thread as hung.
    return SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, brief,
                               &answer) != 0;
}

// Asked by WM_GETTEXT: GetWindowTextW gives nothing for another process's
// window that has no caption, such as a control.
template <typename Send>
std::wstring TextAskedBy(HWND window, Send send) {
    DWORD_PTR length = 0;
    if (!send(window, WM_GETTEXTLENGTH, 0, 0, length)) return L"(no answer)";
    // WM_GETTEXT writes a terminating null and counts it in the buffer size, but not in its
    // answer: a text of 4 units needs a buffer of 5 and answers 4.
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!send(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), copied)) {
        return L"(no answer)";
    }
    // The text may change between the two messages. If it shrinks from 9 units to 4, the padding
    // is cut off; if it grows, the buffer limits the copy to the length first told.
    text.resize(std::min<std::size_t>(copied, length));
    return text;
}

std::wstring TextForReport(HWND window) { return TextAskedBy(window, SendBriefly); }

}  // namespace

// A missing answer comes back as the text "(no answer)", so a caller comparing texts sees a
// mismatch; a live window that stays mute has by then also failed the test.
std::wstring TextOf(HWND window) { return TextAskedBy(window, SendBounded); }

std::vector<HWND> DialogWindowsOf(DWORD processId) { return WindowsOf(processId, false, false); }

int VisibleWindowsOf(DWORD processId) {
    return static_cast<int>(WindowsOf(processId, true, true).size());
}

std::string WhatTheProcessShows(DWORD processId, HANDLE process) {
    std::string report = "process " + std::to_string(processId);
    // GetExitCodeProcess gives STILL_ACTIVE for a process that has not ended, so a different code
    // is one it ended with.
    DWORD code = STILL_ACTIVE;
    if (process == nullptr || !GetExitCodeProcess(process, &code)) {
        report += ": state unknown";
    } else if (code != STILL_ACTIVE) {
        report += ": " + DescribeExitCode(code);
    } else {
        report += ": running";
    }
    // A mute window costs about a second at most, since TextForReport stops at its first
    // unanswered message.
    for (HWND window : WindowsOf(processId, true, false)) {
        report += "; window " + Narrow(ClassOf(window)) + " \"" +
                  Narrow(TextForReport(window)) + "\"" +
                  (IsWindowVisible(window) ? " shown" : " hidden");
    }
    return report;
}

namespace {

// Looks through the process's dialog-class windows until `wanted` takes
// one, the process has ended (looked through once more then: it can show
// nothing new) or the time is up. A miss prints what the process showed.
template <typename Wanted>
HWND WaitForDialogWindow(DWORD processId, DWORD milliseconds, const char* what, Wanted wanted) {
    // SYNCHRONIZE is for the wait below, the query right for the exit code in the report. Without
    // a handle the loop cannot notice the process ending and runs until the time is up.
    HANDLE process =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    const DWORD bound = WithinBudget(milliseconds);
    const DWORD start = GetTickCount();
    HWND found = nullptr;
    for (bool ended = false; found == nullptr && !ended;) {
        // Asked before the windows are looked through, so that the last look comes after the
        // process has ended. The zero timeout makes this a poll.
        ended = process != nullptr && WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
        for (HWND window : DialogWindowsOf(processId)) {
            if (wanted(window)) {
                found = window;
                break;
            }
        }
        // Tested after a look, so a timeout of 0 still looks once. The unsigned difference
        // survives the tick count wrapping: from 0xFFFFFFF0 to 0x10 is 32 ms.
        if (found != nullptr || GetTickCount() - start >= bound) break;
        Sleep(50);
    }
    // Tests the caller's timeout, not the bound: a caller passing 0 gets a silent probe, while a
    // wait cut short by the budget still prints.
    if (found == nullptr && milliseconds > 0) {
        std::printf("no %s: %s\n", what, WhatTheProcessShows(processId, process).c_str());
    }
    // The report above still needs the handle, so it is closed last.
    if (process != nullptr) CloseHandle(process);
    return found;
}

}  // namespace

HWND WaitForChannelDialog(DWORD processId, bool shown, DWORD milliseconds) {
    const char* what = shown ? "shown channel dialog" : "channel dialog";
    // The title must match in full, which keeps out message boxes with another caption.
    return WaitForDialogWindow(processId, milliseconds, what, [&](HWND window) {
        return TextOf(window) == DialogTitle && (!shown || IsWindowVisible(window));
    });
}

MessageBoxView WaitForMessageBox(DWORD processId, DWORD milliseconds, bool readIcon) {
    MessageBoxView box;
    box.window = WaitForDialogWindow(processId, milliseconds, "message box", [](HWND window) {
        // The control with id 0xFFFF marks a message box here, and its text is read below as the
        // box's text.
        return IsWindowVisible(window) && GetDlgItem(window, 0xFFFF) != nullptr;
    });
    if (box.window == nullptr) return box;
    box.caption = TextOf(box.window);
    box.text = TextOf(GetDlgItem(box.window, 0xFFFF));
    box.owner = GetWindow(box.window, GW_OWNER);
    if (!readIcon) return box;
    HWND iconControl = nullptr;
    for (HWND child : ChildrenOf(box.window)) {
        const LONG style = GetWindowLongW(child, GWL_STYLE);
        const std::wstring className = ClassOf(child);
        // The mask leaves just the static control's type, so further style bits do not spoil the
        // comparison.
        if (className == L"Static" && (style & SS_TYPEMASK) == SS_ICON) {
            iconControl = child;
        } else if (className == L"Button") {
            box.buttons.push_back(GetDlgCtrlID(child));
        }
    }
    // The icon is drawn some time after the box is shown.
    if (iconControl != nullptr) {
        // The result is not needed: on a timeout the icon stays "unknown", while a box with no
        // icon control keeps an empty one.
        WaitUntil([&] {
            box.icon = IconShownBy(iconControl);
            return box.icon != L"unknown";
        });
    }
    return box;
}

// Posts what the OK button itself would send: its id in the low word, the click code in the high
// word, and its handle. The box may still be open on return.
void Dismiss(const MessageBoxView& box) {
    PostMessageW(box.window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box.window, IDOK)));
}


namespace {

// The pixels of a rectangle of the screen, or of an icon drawn on the
// message box's face colour, 0x00RRGGBB.
std::vector<DWORD> Pixels(int width, int height, const RECT* screenArea, HICON icon) {
    return PaintedPixels(width, height, 0, [&](HDC memory) {
        if (screenArea != nullptr) {
            // The device context of the whole screen takes screen coordinates, which is what
            // GetWindowRect gives.
            HDC screen = GetDC(nullptr);
            BitBlt(memory, 0, 0, width, height, screen, screenArea->left, screenArea->top,
                   SRCCOPY);
            ReleaseDC(nullptr, screen);
        } else {
            RECT all{0, 0, width, height};
            FillRect(memory, &all, GetSysColorBrush(COLOR_3DFACE));
            // Zero sizes without DI_DEFAULTSIZE draw the icon at its own size, unscaled.
            DrawIconEx(memory, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL);
        }
    });
}

}  // namespace

std::vector<DWORD> PaintedPixels(int width, int height, DWORD ground,
                                 const std::function<void(HDC)>& paint) {
    std::vector<DWORD> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height puts the top row first; a positive one would give the rows bottom up.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr) return {};
    HDC memory = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    DWORD* source = static_cast<DWORD*>(bits);
    std::fill(source, source + pixels.size(), ground);
    paint(memory);
    // GDI may batch its drawing, so it must be flushed before the bitmap's memory is read
    // directly.
    GdiFlush();
    // The top byte is no part of the colour and may differ between drawing calls, so it is cleared
    // before pixels are compared.
    for (std::size_t at = 0; at < pixels.size(); ++at) pixels[at] = source[at] & 0xFFFFFF;
    // A bitmap must not be deleted while selected, and its memory goes with it, so the pixels are
    // copied first.
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    return pixels;
}

std::vector<DWORD> PixelsOnScreen(HWND window) {
    RECT area;
    GetWindowRect(window, &area);
    return Pixels(area.right - area.left, area.bottom - area.top, &area, nullptr);
}

std::wstring IconShownBy(HWND iconControl) {
    RECT area;
    GetWindowRect(iconControl, &area);
    // Compares no more than the control and a system icon both cover: a 48-pixel control with
    // 32-pixel icons gives 32.
    const int width = std::min<int>(area.right - area.left, GetSystemMetrics(SM_CXICON));
    const int height = std::min<int>(area.bottom - area.top, GetSystemMetrics(SM_CYICON));
    const std::vector<DWORD> shown = Pixels(width, height, &area, nullptr);
    const struct {
        const wchar_t* name;
        LPCWSTR id;
    } icons[] = {{L"error", IDI_ERROR}, {L"warning", IDI_WARNING},
                 {L"information", IDI_INFORMATION}, {L"question", IDI_QUESTION}};
    for (const auto& icon : icons) {
        // The match is exact, so a half-drawn icon fits none and WaitForMessageBox asks again.
        // System icons loaded this way are shared and are not destroyed.
        if (Pixels(width, height, nullptr, LoadIconW(nullptr, icon.id)) == shown) return icon.name;
    }
    return L"unknown";
}

void Click(HWND dialog, int id) { PostMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

void PressEscape(HWND dialog) {
    PostMessageW(dialog, WM_KEYDOWN, VK_ESCAPE, 0);
    // The key-up data holds a repeat count of 1, with bit 30 (the key was down) and bit 31 (it is
    // being released) set.
    PostMessageW(dialog, WM_KEYUP, VK_ESCAPE, static_cast<LPARAM>(0xC0000001));
}

void ClickCloseBox(HWND dialog) { PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }

bool Choose(HWND dialog, int radio) {
    Click(dialog, radio);
    // The click is only queued when Click returns, so the state has to be polled.
    return WaitUntil([&] { return IsChecked(dialog, radio); });
}

// Takes whichever shown message box is found first, so an earlier box must have closed before this
// is called.
MessageBoxView ClickUpdate(DWORD processId, HWND dialog) {
    Click(dialog, IDOK);
    return WaitForMessageBox(processId);
}

bool IsChecked(HWND dialog, int id) {
    DWORD_PTR state = BST_UNCHECKED;
    // No answer and the indeterminate state both count as not checked.
    return SendBounded(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0, state) && state == BST_CHECKED;
}

bool IsEnabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }
