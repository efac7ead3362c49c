#pragma once

#include <windows.h>

// Runs the modal channel dialog until the user closes it.
void RunChannelDialog(HINSTANCE instance);
