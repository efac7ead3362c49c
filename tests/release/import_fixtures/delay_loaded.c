/* A program that reaches a function of Windows Vista through a delay-load
   library: its import table holds no such function, only the delay import
   descriptor does. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)instance, (void)previous, (void)commandLine, (void)show;
    return (int)GetTickCount64();
}
