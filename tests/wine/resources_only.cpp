// A program that is its resources alone, built from a copy of the resource
// script with a fault planted in it, for a twin of the resource tests
// (tests/wine/CMakeLists.txt). It is never run.
#include <windows.h>

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int /*show*/) {
    return 0;
}
