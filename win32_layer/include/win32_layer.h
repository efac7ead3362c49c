#pragma once

// Control of the in-memory system behind win32_layer's windows.h: what tests
// set up before a call, what they read back afterwards.

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace layer {

// Back to a fresh system: empty registry, no environment, no records, no
// faults, Windows 10 with a full token, the desktop and no dialog.
void Reset();

// One platform call, in the order made. `subject` names what it acted on
// (a key path such as L"HKLM\\Software\\X", a value name, a control id);
// `owner` is the owner window that DialogBoxParamW and MessageBoxW were
// given, null for every other call. `arguments` holds, by their documented
// names, the call's other arguments as the program passed them (handles and
// pointers as their addresses), so that none goes unseen.
struct Call {
    std::string function;
    std::wstring subject;
    unsigned long access = 0;
    long result = 0;
    HWND owner = nullptr;
    std::map<std::string, std::uintptr_t> arguments;
};
const std::vector<Call>& Calls();
std::vector<std::string> CallNames();
// The calls of `function`, in the order made.
std::vector<Call> CallsOf(const std::string& function);
int CountCalls(const std::string& function);
bool WasCalled(const std::string& function);

// Makes every later call of `function` fail: registry calls return `error`,
// BOOL calls FALSE, handle calls null, counts 0. "function/subject" fails
// only the calls of that subject, as Calls() records it: for instance
// "GetTokenInformation/TokenElevation", one information class alone.
void Fail(const std::string& function, LONG error = ERROR_ACCESS_DENIED);

// ---- Registry ---------------------------------------------------------
// Keys are addressed as L"HKLM\\path" or L"HKCU\\path", case-insensitively.
void PutValue(const std::wstring& key, const std::wstring& name, DWORD type,
              const std::vector<unsigned char>& data);
void PutString(const std::wstring& key, const std::wstring& name, const std::wstring& text,
               DWORD type = REG_SZ);
void PutKey(const std::wstring& key);
bool KeyExists(const std::wstring& key);
struct StoredValue {
    bool present = false;
    DWORD type = REG_NONE;
    std::vector<unsigned char> data;
};
StoredValue GetValue(const std::wstring& key, const std::wstring& name);
// Keys whose DACL grants only reading: opening or creating them for writing
// fails with ERROR_ACCESS_DENIED.
void DenyWrite(const std::wstring& key);
// Registry handles opened and not yet closed.
int OpenKeyCount();
// The system starts again: volatile keys (created with REG_OPTION_VOLATILE)
// are gone with everything under them, every other key and value stays, and
// no handle of the ended session is open any more.
void RestartRegistry();
// The class a key was created with; empty for none.
std::wstring KeyClass(const std::wstring& key);

void SetEnvironment(const std::wstring& name, const std::wstring& value);

// ---- Process ----------------------------------------------------------
void SetCommandLine(const std::wstring& commandLine);
void SetMajorVersion(DWORD major);
// The token's elevation type, and its TokenElevation flag: by default set
// for a full token only, as a split token reports it. A default token (no
// split token) is elevated for the built-in Administrator, not for a
// standard user.
void SetTokenElevationType(TOKEN_ELEVATION_TYPE type);
void SetTokenIsElevated(bool elevated);
int OpenTokenCount();
// The path of the program's own module: what GetModuleFileNameW answers for
// the null module and for ModuleInstance(). kernel32 and shell32 answer with
// their paths in the system folder; any other handle names no module.
void SetModulePath(const std::wstring& path);
// The system folder, without a backslash at its end, of any length: what
// GetSystemDirectoryW answers, and where kernel32 and shell32 lie
// (C:\Windows\system32 until set). GetSystemDirectoryW fills its buffer
// past the folder's null with UnwrittenUnit.
void SetSystemFolder(const std::wstring& folder);
inline constexpr wchar_t UnwrittenUnit = L'#';
// Whether kernel32 has SetDefaultDllDirectories (not on XP, Vista, or 7
// without its update), and the search flags it was last given (0: never).
void SetDllDirectoriesAvailable(bool available);
DWORD DefaultDllDirectories();

// What ShellExecuteExW was handed, its strings copied.
struct ShellExecution {
    DWORD cbSize = 0;
    ULONG fMask = 0;
    HWND hwnd = nullptr;
    std::wstring verb, file, parameters;
    bool directoryNull = false;
    int nShow = 0;
    bool otherFieldsZero = false;
};
const std::vector<ShellExecution>& ShellExecutions();

// Runs the program's entry point as the C runtime would: the argument text
// of the command line set above goes to wWinMain.
int RunEntry();
// The program's own module, the only one with resources here: its icon
// IDI_APP_ICON and the dialog templates defined below.
HINSTANCE ModuleInstance();

// ---- Windows and dialogs ----------------------------------------------
// The controls that the dialog template `id` creates, in template order.
void DefineDialogTemplate(int id, const std::vector<int>& controlIds,
                          const std::vector<int>& radioGroup);
// Acts as the user while a modal dialog runs, after WM_INITDIALOG. Without
// one, the user closes the dialog at once with Close.
void SetUser(std::function<void(HWND dialog)> user);
// Acts as the user while a message box is up (the box is in MessageBoxes()).
void SetMessageBoxUser(std::function<void()> user);
// Whether the program's module holds its icon. LoadIconW finds it only in
// ModuleInstance(); with a null instance it finds only the system's icons
// (IDI_APPLICATION and the like), as on Windows.
void SetIconAvailable(bool available);
HICON SystemIconHandle();  // IDI_APPLICATION

struct MessageBoxRecord {
    HWND owner = nullptr;
    std::wstring text;
    std::wstring caption;
    UINT type = 0;
    bool ownerVisible = false;
};
const std::vector<MessageBoxRecord>& MessageBoxes();

// What a user's action does to the running dialog.
LRESULT Send(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
void Click(HWND dialog, int id);  // a push button or a radio button, if enabled

struct ControlState {
    bool exists = false;
    std::wstring text;
    bool enabled = true;
    UINT check = BST_UNCHECKED;
};
ControlState Control(HWND dialog, int id);
bool DialogVisible(HWND dialog);
bool DialogEnded(HWND dialog);
INT_PTR DialogResult(HWND dialog);
HICON SmallIcon(HWND dialog);
HICON BigIcon(HWND dialog);
HWND LastDialog();
// What GetDesktopWindow returns, without a call record.
HWND DesktopWindow();
HICON AppIconHandle();

// ---- Painting ---------------------------------------------------------
struct Fill {
    HDC dc;
    RECT rect;
    HBRUSH brush;
};
const std::vector<Fill>& Fills();
HBRUSH WhiteBrush();
HBRUSH WindowColourBrush();
// The system window-text colour, black until set.
void SetWindowTextColour(COLORREF colour);
HDC NewDeviceContext();
int BackgroundMode(HDC dc);      // 0 until set
COLORREF TextColour(HDC dc);     // 0xFFFFFFFF until set

}  // namespace layer
