#pragma once

#include <windows.h>
#include <shellapi.h>

// ShellExecuteExW, from shell32 loaded out of the system folder on first
// use. Only the elevated relaunch needs shell32, and loading it with the
// program costs more than all the rest of start-up. FALSE, as a failed
// ShellExecuteExW, when shell32 cannot be had.
BOOL CallShellExecuteEx(SHELLEXECUTEINFOW* info);
