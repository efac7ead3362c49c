/*
 * Lets code that includes windows.h build against a simulated system. Integer types have fixed
 * widths, so a DWORD stays 32 bits even where long has 64, and handles are opaque values that
 * callers pass back without looking inside. A call goes through these declarations into
 * definitions such as those in process.cpp, which record it and then read or change the state that
 * tests set up through win32_layer.h. Some calls must be paired: a key opened or created with
 * RegCloseKey, OpenProcessToken with CloseHandle, BeginPaint with EndPaint.
 */
#pragma once

// The Win32 types, constants and functions that the program calls, for builds
// without Windows. Written from what the program expects of each call; the
// calls themselves act on the in-memory system of win32_layer/layer.cpp.
// Sizes of the structures the program hands over match the 32-bit Windows
// ones where the program relies on them.

#include <cstddef>
#include <cstdint>

#define WINAPI
#define CALLBACK

typedef int BOOL;
typedef unsigned char BYTE;
typedef std::uint16_t WORD;
typedef std::uint32_t DWORD;
typedef std::int32_t LONG;
typedef std::uint32_t ULONG;
typedef unsigned int UINT;
// wchar_t has 32 bits on Linux and macOS but 16 on Windows, so byte counts of text must come from
// sizeof(WCHAR), not from a fixed 2.
typedef wchar_t WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef BYTE* LPBYTE;
typedef const BYTE* LPCBYTE;
typedef DWORD* LPDWORD;
typedef void* LPVOID;
typedef std::intptr_t INT_PTR;
typedef std::intptr_t LONG_PTR;
typedef std::uintptr_t UINT_PTR;
typedef std::uintptr_t ULONG_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef DWORD REGSAM;
typedef LONG LSTATUS;
typedef DWORD COLORREF;
typedef void* HANDLE;
typedef void* HGDIOBJ;
typedef HANDLE* PHANDLE;

// Windows' own names for its handle types, reserved as they are.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
struct HKEY__;
// A separate incomplete struct for each kind of handle makes the compiler reject an HWND passed as
// an HDC; HANDLE, a plain void*, gives no such check.
struct HWND__;
struct HINSTANCE__;
struct HICON__;
struct HBRUSH__;
struct HDC__;
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
typedef HKEY__* HKEY;
typedef HWND__* HWND;
typedef HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef HICON__* HICON;
typedef HBRUSH__* HBRUSH;
typedef HDC__* HDC;

#define TRUE 1
#define FALSE 0
#define MAX_PATH 260

#define LOWORD(l) (static_cast<WORD>(static_cast<ULONG_PTR>(l) & 0xffff))
#define HIWORD(l) (static_cast<WORD>((static_cast<ULONG_PTR>(l) >> 16) & 0xffff))
// Both halves are cut to 16 bits first, so a negative or large low part cannot spill into the high
// one. The DWORD cast comes before the shift because a WORD would be promoted to signed int.
// MAKEWPARAM(2, 1) gives 0x00010002, from which LOWORD reads 2 and HIWORD 1.
#define MAKEWPARAM(l, h) \
    (static_cast<WPARAM>(static_cast<WORD>(l) | (static_cast<DWORD>(static_cast<WORD>(h)) << 16)))
// The number itself becomes the pointer's value, so the result must never be read as a string;
// IS_INTRESOURCE tells the two apart.
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(p) ((reinterpret_cast<ULONG_PTR>(p) >> 16) == 0)

// Errors.
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MORE_DATA 234L
#define ERROR_CHILD_MUST_BE_VOLATILE 1021L
#define ERROR_CANCELLED 1223L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L

// Registry.
#define HKEY_CURRENT_USER \
    (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000001))))
// Going through the signed LONG extends the sign: with 64-bit pointers the value is
// 0xFFFFFFFF80000002. A key handle built without that step would not compare equal.
#define HKEY_LOCAL_MACHINE \
    (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000002))))
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define READ_CONTROL 0x00020000L
// READ_CONTROL with the query, enumerate and notify rights: 0x20000 + 0x1 + 0x8 + 0x10. KEY_WRITE
// adds 0x2 and 0x4 to READ_CONTROL instead, so it does not include the right to query values.
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F
#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_OPTION_VOLATILE 0x00000001L
#define REG_OPTION_CREATE_LINK 0x00000002L
#define REG_OPTION_BACKUP_RESTORE 0x00000004L
#define REG_OPTION_OPEN_LINK 0x00000008L
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_MULTI_SZ 7
#define REG_QWORD 11

struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

LSTATUS RegOpenKeyExW(HKEY root, LPCWSTR path, DWORD options, REGSAM access, HKEY* result);
LSTATUS RegCreateKeyExW(HKEY root, LPCWSTR path, DWORD reserved, LPWSTR keyClass, DWORD options,
                        REGSAM access, LPSECURITY_ATTRIBUTES security, HKEY* result,
                        LPDWORD disposition);
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD size);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD size);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name);
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR path);
LSTATUS RegCloseKey(HKEY key);

DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);
BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);

// System version and process token.
struct OSVERSIONINFOW {
    // The caller sets this before the call: GetVersionExW fails with ERROR_INSUFFICIENT_BUFFER
    // unless it equals the structure's size, 5 * 4 + 128 * 2 = 276.
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char16_t szCSDVersion[128];  // 16-bit units, as on Windows: the size is 276
};
typedef OSVERSIONINFOW* LPOSVERSIONINFOW;
BOOL GetVersionExW(LPOSVERSIONINFOW info);

#define TOKEN_QUERY 0x0008
enum TOKEN_INFORMATION_CLASS {
    TokenElevationType = 18,
    TokenLinkedToken = 19,
    TokenElevation = 20,
};
enum TOKEN_ELEVATION_TYPE {
    TokenElevationTypeDefault = 1,
    TokenElevationTypeFull = 2,
    TokenElevationTypeLimited = 3,
};
struct TOKEN_ELEVATION {
    // GetTokenInformation copies exactly four bytes here, and a smaller length fails with
    // ERROR_INSUFFICIENT_BUFFER.
    DWORD TokenIsElevated;
};
HANDLE GetCurrentProcess();
BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token);
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID info,
                         DWORD length, LPDWORD returned);
BOOL CloseHandle(HANDLE handle);

// A result equal to size means the path was cut. A path of 10 units needs size 11; with size 10, 9
// units and a null are stored and 10 is returned.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size);
// Success is a nonzero result below size. For a folder of 19 units, size 20 returns 19, while size
// 19 writes nothing and returns 20, the size to retry with.
UINT GetSystemDirectoryW(LPWSTR path, UINT size);
// A placeholder signature: cast the pointer back to the function's real type before calling it.
typedef INT_PTR(WINAPI* FARPROC)();
HMODULE LoadLibraryW(LPCWSTR path);
HMODULE GetModuleHandleW(LPCWSTR name);
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
BOOL SetDefaultDllDirectories(DWORD flags);
FARPROC GetProcAddress(HMODULE module, const char* name);
LPWSTR GetCommandLineW();
// Success does not clear the value, so it means something only straight after a call that failed
// and set it.
DWORD GetLastError();

// Windows, dialogs and message boxes.
#define WM_CLOSE 0x0010
#define WM_ERASEBKGND 0x0014
#define WM_GETICON 0x007F
#define WM_SETICON 0x0080
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_CTLCOLORBTN 0x0135
#define WM_CTLCOLORSTATIC 0x0138
#define ICON_SMALL 0
#define ICON_BIG 1
#define ICON_SMALL2 2
#define IDI_APPLICATION MAKEINTRESOURCEW(32512)
#define IDOK 1
#define IDCANCEL 2
#define BN_CLICKED 0
#define BST_UNCHECKED 0x0000
#define BST_CHECKED 0x0001
#define MB_OK 0x00000000L
#define MB_ICONERROR 0x00000010L
#define MB_ICONWARNING 0x00000030L
#define MB_ICONINFORMATION 0x00000040L
#define SW_SHOWNORMAL 1
#define SW_SHOWDEFAULT 10

typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);

HWND GetDesktopWindow();
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
// Returns only once the dialog has ended, with the result that EndDialog was given.
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner, DLGPROC proc,
                        LPARAM param);
BOOL EndDialog(HWND dialog, INT_PTR result);
HWND GetDlgItem(HWND dialog, int id);
BOOL SetWindowTextW(HWND window, LPCWSTR text);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
BOOL EnableWindow(HWND window, BOOL enable);
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// Painting.
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
typedef RECT* LPRECT;
struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};
typedef PAINTSTRUCT* LPPAINTSTRUCT;
#define WHITE_BRUSH 0
#define COLOR_WINDOW 5
#define COLOR_WINDOWTEXT 8
#define TRANSPARENT 1
#define OPAQUE 2

HDC BeginPaint(HWND window, LPPAINTSTRUCT paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
BOOL GetClientRect(HWND window, LPRECT rect);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
HGDIOBJ GetStockObject(int object);
// The system owns this brush, as it does stock objects; callers must not delete it.
HBRUSH GetSysColorBrush(int index);
DWORD GetSysColor(int index);
int SetBkMode(HDC dc, int mode);
COLORREF SetTextColor(HDC dc, COLORREF color);

// The program's entry point, which the C runtime calls: declared here as in
// Windows' own winbase.h.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show);
