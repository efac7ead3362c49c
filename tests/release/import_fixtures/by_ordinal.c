/* A program that imports a function of user32.dll by its ordinal, without a
   name. */
#include <windows.h>

__declspec(dllimport) int WINAPI FunctionByOrdinal(void);

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)instance, (void)previous, (void)commandLine, (void)show;
    return FunctionByOrdinal();
}
