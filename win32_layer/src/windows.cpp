// Windows, modal dialogs, message boxes and painting. A modal dialog runs
// WM_INITDIALOG, becomes visible, then lets the test's user act on it.

#include <windows.h>

#include <algorithm>

#include "state.h"

using namespace layer::detail;

namespace {

// A window handle is simply the address of its Window, with no check that it is one. Dialogs stay
// in S().dialogs after they end, so their handles remain usable until Reset.
Window* AsWindow(HWND window) { return reinterpret_cast<Window*>(window); }
HWND AsHandle(Window* window) { return reinterpret_cast<HWND>(window); }

// Searches direct children only and gives the first match. A null dialog gives null, so callers
// need to test just the result.
Window* FindChild(HWND dialog, int id) {
    Window* parent = AsWindow(dialog);
    if (parent == nullptr) return nullptr;
    for (const auto& child : parent->children) {
        if (child->id == id) return child.get();
    }
    return nullptr;
}

// Only the addresses of these four objects matter: each serves as a distinct, non-null handle, and
// their values are not read.
int AppIcon;
int SystemIcon;  // IDI_APPLICATION, the one system icon modelled
int WhiteBrushObject;
int WindowBrushObject;

std::wstring IdName(int id) { return std::to_wstring(id); }

}  // namespace

HWND GetDesktopWindow() {
    Record("GetDesktopWindow", L"", 0, nullptr);
    return layer::DesktopWindow();
}

// The program's module holds its icon under whatever id is asked (the
// layer knows no resource script). A null instance asks for one of the
// system's icons, as on Windows, and the program's is not among them; no
// other module has any.
HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
    // The name may be a small number dressed as a pointer, so it must be tested before it is read
    // as a string.
    const std::wstring subject =
        IS_INTRESOURCE(name) ? IdName(static_cast<int>(reinterpret_cast<ULONG_PTR>(name)))
                             : std::wstring(name);
    const bool failed = Record("LoadIconW", subject, 0, nullptr);
    Argument("hInstance", instance);
    if (failed) return nullptr;
    if (instance == nullptr) return name == IDI_APPLICATION ? layer::SystemIconHandle() : nullptr;
    if (instance != layer::ModuleInstance() || !S().iconAvailable) return nullptr;
    return layer::AppIconHandle();
}

// The templates are the program's module's: a null instance names that
// module too, as on Windows; another module has none.
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner,
                        DLGPROC proc, LPARAM param) {
    // Runs the whole dialog before it returns: create the windows, initialise, paint, let the user
    // act, then hand back the result. The id is taken before the name is known to be a number,
    // because the log needs one; a real string pointer is turned away below.
    const int id = static_cast<int>(reinterpret_cast<ULONG_PTR>(templateName));
    const bool failed =
        Record("DialogBoxParamW", IdName(id), static_cast<unsigned long>(param), nullptr);
    SetLastOwner(owner);
    Argument("hInstance", instance);
    Argument("dwInitParam", static_cast<std::uintptr_t>(param));
    // -1 is also the answer to a bad template, module or procedure, so callers see one kind of
    // failure.
    if (failed) return -1;
    const auto found = S().templates.find(id);
    const bool ownModule = instance == nullptr || instance == layer::ModuleInstance();
    if (!ownModule || !IS_INTRESOURCE(templateName) || found == S().templates.end() ||
        proc == nullptr) {
        SetLastResult(-1);
        return -1;
    }

    auto created = std::make_unique<Window>();
    // The plain pointer stays valid after the move into S().dialogs, since only ownership changes
    // hands.
    Window* dialog = created.get();
    dialog->id = id;
    dialog->parent = AsWindow(owner);
    dialog->proc = proc;
    dialog->radioGroup = found->second.radioGroup;
    for (const int control : found->second.controls) {
        auto child = std::make_unique<Window>();
        child->id = control;
        child->parent = dialog;
        child->visible = true;
        dialog->children.push_back(std::move(child));
    }
    // Stored before the first message, so that LastDialog finds it from inside the procedure. It
    // stays there after the dialog ends, which lets tests read its controls and result later.
    S().dialogs.push_back(std::move(created));

    proc(AsHandle(dialog), WM_INITDIALOG, 0, param);
    // The procedure may call EndDialog while handling WM_INITDIALOG. The dialog is then neither
    // shown nor painted, and the user is not called.
    if (!dialog->ended) {
        dialog->visible = true;
        // Showing the dialog paints it: its ground, then each control's
        // colours.
        proc(AsHandle(dialog), WM_ERASEBKGND, reinterpret_cast<WPARAM>(layer::NewDeviceContext()),
             0);
        // Each control gets a device context of its own, so the colours set for one can be told
        // apart from those of another.
        for (const auto& child : dialog->children) {
            proc(AsHandle(dialog), WM_CTLCOLORSTATIC,
                 reinterpret_cast<WPARAM>(layer::NewDeviceContext()),
                 reinterpret_cast<LPARAM>(AsHandle(child.get())));
        }
        if (S().user) {
            // Works on a copy, because the user may call SetUser and so replace the function that
            // is still running.
            const auto user = S().user;
            user(AsHandle(dialog));
        } else {
            // With no user set, Cancel is pressed so that the dialog has a chance to end. This
            // needs an enabled IDCANCEL control in the template and a procedure that answers it.
            layer::Click(AsHandle(dialog), IDCANCEL);
        }
    }
    dialog->visible = false;
    // There is no message loop to wait in: if nobody called EndDialog by now, the call returns 0
    // anyway.
    return dialog->ended ? dialog->result : 0;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    Record("EndDialog", IdName(static_cast<int>(result)), 0, nullptr);
    Window* window = AsWindow(dialog);
    // Controls and the desktop have no procedure, so only a dialog can be ended.
    if (window == nullptr || window->proc == nullptr) return FALSE;
    // Just marks the window; DialogBoxParamW picks the result up once the procedure and the user
    // have returned. A second call replaces the first result.
    window->ended = true;
    window->result = result;
    return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
    Record("GetDlgItem", IdName(id), 0, nullptr);
    return AsHandle(FindChild(dialog, id));
}

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
    Window* target = AsWindow(window);
    Record("SetWindowTextW", target != nullptr ? IdName(target->id) : L"(null)", 0, nullptr);
    if (target == nullptr) return FALSE;
    target->text = text;
    return TRUE;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    Record("CheckDlgButton", IdName(id), check, nullptr);
    Window* button = FindChild(dialog, id);
    if (button == nullptr) return FALSE;
    button->check = check;
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    Record("IsDlgButtonChecked", IdName(id), 0, nullptr);
    const Window* button = FindChild(dialog, id);
    return button != nullptr ? button->check : BST_UNCHECKED;
}

BOOL EnableWindow(HWND window, BOOL enable) {
    Window* target = AsWindow(window);
    Record("EnableWindow", target != nullptr ? IdName(target->id) : L"(null)",
           static_cast<unsigned long>(enable), nullptr);
    if (target == nullptr) return FALSE;
    // The return value tells the state before the call: nonzero if the window was disabled, so
    // enabling an enabled window gives FALSE.
    const BOOL wasDisabled = !target->enabled;
    target->enabled = enable != FALSE;
    return wasDisabled;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Record("SendMessageW", std::to_wstring(message), wParam, nullptr);
    Argument("lParam", static_cast<std::uintptr_t>(lParam));
    Window* target = AsWindow(window);
    if (target == nullptr) return 0;
    // Icon messages are answered here from the window's own fields and do not reach the dialog
    // procedure.
    if (message == WM_SETICON || message == WM_GETICON) {
        HICON* slot = wParam == ICON_SMALL ? &target->smallIcon
                      : wParam == ICON_BIG ? &target->bigIcon
                                           : nullptr;
        if (slot == nullptr) return 0;
        HICON previous = *slot;
        if (message == WM_SETICON) *slot = reinterpret_cast<HICON>(lParam);
        // Both messages return the icon held before the call, which is null if none was set; for
        // WM_GETICON that is the current one.
        return reinterpret_cast<LRESULT>(previous);
    }
    // Other messages go straight to the procedure and return its answer. A control has none, so it
    // answers 0.
    return target->proc != nullptr ? target->proc(window, message, wParam, lParam) : 0;
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    Record("MessageBoxW", text != nullptr ? text : L"(null)", type, nullptr);
    SetLastOwner(owner);
    layer::MessageBoxRecord box;
    box.owner = owner;
    box.text = text != nullptr ? text : L"(null)";
    box.caption = caption != nullptr ? caption : L"(null)";
    box.type = type;
    // Taken at the time of the call, as the owner may be hidden later. A box raised during
    // WM_INITDIALOG sees its dialog as not yet visible.
    box.ownerVisible = owner != nullptr && AsWindow(owner)->visible;
    // Stored before the user runs, so the user can already find this box in MessageBoxes().
    S().messageBoxes.push_back(box);
    if (S().messageBoxUser) {
        // Copied for the same reason as in DialogBoxParamW: the user may set another one while it
        // runs.
        const auto user = S().messageBoxUser;
        user();
    }
    return IDOK;
}

HDC BeginPaint(HWND window, LPPAINTSTRUCT paint) {
    *paint = PAINTSTRUCT{};
    const bool failed = Record("BeginPaint", L"", 0, nullptr);
    // Must come before GetClientRect below, which records a call of its own and becomes the newest
    // entry.
    Argument("hWnd", window);
    // The caller's structure has been cleared by now, so after a failure it holds a null hdc and
    // an empty rectangle.
    if (failed || window == nullptr) return nullptr;
    HDC dc = layer::NewDeviceContext();
    paint->hdc = dc;
    GetClientRect(window, &paint->rcPaint);
    return dc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
    Record("EndPaint", L"", 0, nullptr);
    Argument("hWnd", window);
    Argument("hdc", paint->hdc);
    return window != nullptr;
}

// Every window's client area is the dialog's, in pixels at 96 dpi.
BOOL GetClientRect(HWND window, LPRECT rect) {
    Record("GetClientRect", L"", 0, nullptr);
    Argument("hWnd", window);
    if (window == nullptr) return FALSE;
    *rect = RECT{0, 0, 590, 241};
    return TRUE;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    Record("FillRect", L"", 0, nullptr);
    Argument("hDC", dc);
    // The rectangle is copied, so the caller's may be a local variable that is soon gone.
    S().fills.push_back(layer::Fill{dc, *rect, brush});
    return 1;
}

HGDIOBJ GetStockObject(int object) {
    Record("GetStockObject", std::to_wstring(object), 0, nullptr);
    return object == WHITE_BRUSH ? static_cast<HGDIOBJ>(layer::WhiteBrush()) : nullptr;
}

DWORD GetSysColor(int index) {
    Record("GetSysColor", std::to_wstring(index), 0, nullptr);
    return index == COLOR_WINDOWTEXT ? S().windowTextColour : 0;
}

HBRUSH GetSysColorBrush(int index) {
    Record("GetSysColorBrush", std::to_wstring(index), 0, nullptr);
    return index == COLOR_WINDOW ? layer::WindowColourBrush() : nullptr;
}

int SetBkMode(HDC dc, int mode) {
    Record("SetBkMode", std::to_wstring(mode), 0, nullptr);
    Argument("hdc", dc);
    int& current = S().backgroundModes[dc];
    // A context seen for the first time gets 0 from the map, which is no real mode, and the
    // Windows default of OPAQUE is reported in its place.
    const int previous = current != 0 ? current : OPAQUE;
    current = mode;
    return previous;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
    Record("SetTextColor", std::to_wstring(color), 0, nullptr);
    Argument("hdc", dc);
    const auto found = S().textColours.find(dc);
    // A context whose colour was not set yet reports 0, which is black, the default on Windows.
    const COLORREF previous = found != S().textColours.end() ? found->second : 0;
    S().textColours[dc] = color;
    return previous;
}

namespace layer {

void DefineDialogTemplate(int id, const std::vector<int>& controlIds,
                          const std::vector<int>& radioGroup) {
    // Defining an id again replaces its template for later dialogs; one already created keeps its
    // own controls and radio group.
    S().templates[id] = Template{controlIds, radioGroup};
}

void SetUser(std::function<void(HWND)> user) { S().user = std::move(user); }
void SetMessageBoxUser(std::function<void()> user) { S().messageBoxUser = std::move(user); }
void SetIconAvailable(bool available) { S().iconAvailable = available; }
const std::vector<MessageBoxRecord>& MessageBoxes() { return S().messageBoxes; }

// Calls the procedure directly and logs nothing, unlike SendMessageW. The handle must be that of a
// dialog, as the procedure is not checked.
LRESULT Send(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* window = AsWindow(dialog);
    return window->proc(dialog, message, wParam, lParam);
}

void Click(HWND dialog, int id) {
    Window* window = AsWindow(dialog);
    Window* control = FindChild(dialog, id);
    // As with a real user, a missing or disabled control cannot be clicked, nor can anything in a
    // dialog that has ended.
    if (control == nullptr || !control->enabled || window->ended) return;
    const auto& group = window->radioGroup;
    if (std::find(group.begin(), group.end(), id) != group.end()) {
        // Clears the whole group before checking the one clicked, so at most one stays checked.
        // Each id in the group must also be among the template's controls, since the lookup here
        // is used unchecked.
        for (const int member : group) FindChild(dialog, member)->check = BST_UNCHECKED;
        control->check = BST_CHECKED;
    }
    // Sent after the radio buttons have changed, so the procedure reads the new choice. The low
    // word holds the id and the high word the notification. Check boxes are not toggled here.
    window->proc(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(AsHandle(control)));
}

// Returns a copy of the state at this moment; a missing control gives a default one.
ControlState Control(HWND dialog, int id) {
    const Window* control = FindChild(dialog, id);
    if (control == nullptr) return ControlState();
    return ControlState{true, control->text, control->enabled, control->check};
}

bool DialogVisible(HWND dialog) { return AsWindow(dialog)->visible; }
bool DialogEnded(HWND dialog) { return AsWindow(dialog)->ended; }
// Means something only once DialogEnded is true; before that it is 0.
INT_PTR DialogResult(HWND dialog) { return AsWindow(dialog)->result; }
HICON SmallIcon(HWND dialog) { return AsWindow(dialog)->smallIcon; }
HICON BigIcon(HWND dialog) { return AsWindow(dialog)->bigIcon; }

// The dialog created last, even if it has ended, or null if there was none since Reset. With
// nested dialogs this is the inner one.
HWND LastDialog() {
    return S().dialogs.empty() ? nullptr : AsHandle(S().dialogs.back().get());
}

// The desktop is a member of the shared State, so its handle stays the same after Reset.
HWND DesktopWindow() { return AsHandle(&S().desktop); }

HICON AppIconHandle() { return reinterpret_cast<HICON>(&AppIcon); }
HICON SystemIconHandle() { return reinterpret_cast<HICON>(&SystemIcon); }

const std::vector<Fill>& Fills() { return S().fills; }
HBRUSH WhiteBrush() { return reinterpret_cast<HBRUSH>(&WhiteBrushObject); }
HBRUSH WindowColourBrush() { return reinterpret_cast<HBRUSH>(&WindowBrushObject); }
void SetWindowTextColour(COLORREF colour) { S().windowTextColour = colour; }

// Handles are running numbers, 0x5000, 0x5001 and so on. They serve as map keys and must not be
// dereferenced.
HDC NewDeviceContext() { return reinterpret_cast<HDC>(S().nextDc++); }

int BackgroundMode(HDC dc) {
    const auto found = S().backgroundModes.find(dc);
    // 0 tells a test that SetBkMode was not called for this context, where SetBkMode itself would
    // report OPAQUE.
    return found != S().backgroundModes.end() ? found->second : 0;
}

COLORREF TextColour(HDC dc) {
    const auto found = S().textColours.find(dc);
    // The marker for "not set" has its top byte filled, which no RGB colour does, so it cannot be
    // mistaken for black, which is 0.
    return found != S().textColours.end() ? found->second : 0xFFFFFFFF;
}

}  // namespace layer
