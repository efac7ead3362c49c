/* A program that looks up two functions the reviewed list does not hold:
   one by a name in a string literal, one by a name held in a variable. */
#include <windows.h>

typedef ULONGLONG(WINAPI* TickCount64Function)(void);

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)instance, (void)previous, (void)commandLine, (void)show;
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const char* name = "GetTickCount64";
    FARPROC byVariable = GetProcAddress(kernel, name);
    TickCount64Function byLiteral =
        (TickCount64Function)(void (*)(void))GetProcAddress(kernel, "GetTickCount64");
    return byVariable != NULL && byLiteral != NULL ? (int)byLiteral() : 0;
}
