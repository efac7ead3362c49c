#include "e2e/utility_windows.h"

#include <algorithm>

namespace {

struct Search {
    DWORD processId;
    std::vector<HWND> found;
    bool anyClass;
    bool visibleOnly;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM context) {
    Search& search = *reinterpret_cast<Search*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search.processId) return TRUE;
    if (search.visibleOnly && !IsWindowVisible(window)) return TRUE;
    wchar_t className[64] = L"";
    GetClassNameW(window, className, 64);
    if (search.anyClass || std::wstring(className) == L"#32770") search.found.push_back(window);
    return TRUE;
}

std::vector<HWND> WindowsOf(DWORD processId, bool anyClass, bool visibleOnly) {
    Search search{processId, {}, anyClass, visibleOnly};
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

BOOL CALLBACK CollectChild(HWND child, LPARAM context) {
    reinterpret_cast<std::vector<HWND>*>(context)->push_back(child);
    return TRUE;
}

std::vector<HWND> ChildrenOf(HWND window) {
    std::vector<HWND> children;
    EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&children));
    return children;
}

std::wstring ClassOf(HWND window) {
    wchar_t className[64] = L"";
    GetClassNameW(window, className, 64);
    return className;
}

}  // namespace

std::wstring TextOf(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(copied));
    return text;
}

std::vector<HWND> DialogWindowsOf(DWORD processId) { return WindowsOf(processId, false, false); }

int VisibleWindowsOf(DWORD processId) {
    return static_cast<int>(WindowsOf(processId, true, true).size());
}

HWND WaitForChannelDialog(DWORD processId, bool shown, DWORD milliseconds) {
    const DWORD start = GetTickCount();
    do {
        for (HWND window : DialogWindowsOf(processId)) {
            if (TextOf(window) == DialogTitle && (!shown || IsWindowVisible(window))) {
                return window;
            }
        }
        Sleep(50);
    } while (GetTickCount() - start < milliseconds);
    return nullptr;
}

MessageBoxView WaitForMessageBox(DWORD processId, DWORD milliseconds, bool readIcon) {
    const DWORD start = GetTickCount();
    do {
        for (HWND window : DialogWindowsOf(processId)) {
            if (!IsWindowVisible(window) || GetDlgItem(window, 0xFFFF) == nullptr) continue;
            MessageBoxView box;
            box.window = window;
            box.caption = TextOf(window);
            box.text = TextOf(GetDlgItem(window, 0xFFFF));
            box.owner = GetWindow(window, GW_OWNER);
            if (!readIcon) return box;
            HWND iconControl = nullptr;
            for (HWND child : ChildrenOf(window)) {
                const LONG style = GetWindowLongW(child, GWL_STYLE);
                const std::wstring className = ClassOf(child);
                if (className == L"Static" && (style & SS_TYPEMASK) == SS_ICON) {
                    iconControl = child;
                } else if (className == L"Button") {
                    box.buttons.push_back(GetDlgCtrlID(child));
                }
            }
            // The icon is drawn some time after the box is shown.
            if (iconControl != nullptr) {
                WaitUntil([&] {
                    box.icon = IconShownBy(iconControl);
                    return box.icon != L"unknown";
                });
            }
            return box;
        }
        Sleep(50);
    } while (GetTickCount() - start < milliseconds);
    return MessageBoxView();
}

void Dismiss(const MessageBoxView& box) {
    PostMessageW(box.window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box.window, IDOK)));
}


namespace {

// The pixels of a rectangle of the screen, or of an icon drawn on the
// message box's face colour, 0x00RRGGBB.
std::vector<DWORD> Pixels(int width, int height, const RECT* screenArea, HICON icon) {
    std::vector<DWORD> pixels(static_cast<std::size_t>(width) * height);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    if (screenArea != nullptr) {
        BitBlt(memory, 0, 0, width, height, screen, screenArea->left, screenArea->top, SRCCOPY);
    } else {
        RECT all{0, 0, width, height};
        FillRect(memory, &all, GetSysColorBrush(COLOR_3DFACE));
        DrawIconEx(memory, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL);
    }
    GdiFlush();
    const DWORD* source = static_cast<const DWORD*>(bits);
    for (std::size_t at = 0; at < pixels.size(); ++at) pixels[at] = source[at] & 0xFFFFFF;
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return pixels;
}

}  // namespace

std::vector<DWORD> PixelsOnScreen(HWND window) {
    RECT area;
    GetWindowRect(window, &area);
    return Pixels(area.right - area.left, area.bottom - area.top, &area, nullptr);
}

std::wstring IconShownBy(HWND iconControl) {
    RECT area;
    GetWindowRect(iconControl, &area);
    const int width = std::min<int>(area.right - area.left, GetSystemMetrics(SM_CXICON));
    const int height = std::min<int>(area.bottom - area.top, GetSystemMetrics(SM_CYICON));
    const std::vector<DWORD> shown = Pixels(width, height, &area, nullptr);
    const struct {
        const wchar_t* name;
        LPCWSTR id;
    } icons[] = {{L"error", IDI_ERROR}, {L"warning", IDI_WARNING},
                 {L"information", IDI_INFORMATION}, {L"question", IDI_QUESTION}};
    for (const auto& icon : icons) {
        if (Pixels(width, height, nullptr, LoadIconW(nullptr, icon.id)) == shown) return icon.name;
    }
    return L"unknown";
}

void Click(HWND dialog, int id) { PostMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

void PressEscape(HWND dialog) {
    PostMessageW(dialog, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageW(dialog, WM_KEYUP, VK_ESCAPE, 0xC0000001);
}

void ClickCloseBox(HWND dialog) { PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }

bool Choose(HWND dialog, int radio) {
    Click(dialog, radio);
    return WaitUntil([&] { return IsChecked(dialog, radio); });
}

MessageBoxView ClickUpdate(DWORD processId, HWND dialog) {
    Click(dialog, IDOK);
    return WaitForMessageBox(processId);
}

bool IsChecked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

bool IsEnabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }
