#pragma once

// State shared by the parts of the layer.

#include <win32_layer.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace layer::detail {

struct Value {
    std::wstring name;  // as first stored
    DWORD type = REG_NONE;
    std::vector<unsigned char> data;
};

struct Key {
    std::map<std::wstring, Value> values;  // by lower-case name
    bool denyWrite = false;
    bool isVolatile = false;  // gone at the next RestartRegistry()
    std::wstring keyClass;
};

struct OpenKey {
    std::wstring path;  // canonical lower-case, e.g. "hklm\\software\\x"
    REGSAM access = 0;
};

struct Window {
    int id = 0;
    Window* parent = nullptr;
    std::wstring text;
    bool enabled = true;
    bool visible = false;
    UINT check = BST_UNCHECKED;
    HICON smallIcon = nullptr;
    HICON bigIcon = nullptr;
    DLGPROC proc = nullptr;
    bool ended = false;
    INT_PTR result = 0;
    std::vector<std::unique_ptr<Window>> children;
    std::vector<int> radioGroup;
};

struct Template {
    std::vector<int> controls;
    std::vector<int> radioGroup;
};

struct State {
    std::vector<Call> calls;
    std::map<std::string, LONG> faults;

    std::map<std::wstring, Key> keys;  // by canonical path; roots always present
    std::set<std::unique_ptr<OpenKey>> openKeys;
    std::map<std::wstring, std::wstring> environment;  // by lower-case name

    std::wstring commandLine;
    DWORD majorVersion = 10;
    TOKEN_ELEVATION_TYPE tokenType = TokenElevationTypeFull;
    std::optional<bool> tokenIsElevated;  // none: as the type implies
    int openTokens = 0;
    DWORD tokenAccess = 0;  // what OpenProcessToken was asked for
    std::wstring modulePath;
    std::wstring systemFolder = L"C:\\Windows\\system32";  // no backslash at its end
    bool dllDirectoriesAvailable = true;
    DWORD defaultDllDirectories = 0;
    std::vector<ShellExecution> shellExecutions;

    std::map<int, Template> templates;
    std::function<void(HWND)> user;
    std::function<void()> messageBoxUser;
    bool iconAvailable = true;
    std::vector<MessageBoxRecord> messageBoxes;
    std::vector<std::unique_ptr<Window>> dialogs;
    Window desktop;

    std::vector<Fill> fills;
    COLORREF windowTextColour = 0;
    std::map<HDC, int> backgroundModes;
    std::map<HDC, COLORREF> textColours;
    std::uintptr_t nextDc = 0x5000;
};

State& S();

// Records a call and returns true when a fault is set for it, with its error.
bool Record(const char* function, const std::wstring& subject, unsigned long access,
            LONG* fault);
void SetLastResult(long result);
// The owner window that the call just recorded was given.
void SetLastOwner(HWND owner);
// One more argument of the call just recorded, by its documented name.
void Argument(const char* name, std::uintptr_t value);
template <typename Pointer>
void Argument(const char* name, Pointer* pointer) {
    Argument(name, reinterpret_cast<std::uintptr_t>(pointer));
}

std::wstring Lower(std::wstring text);

}  // namespace layer::detail
