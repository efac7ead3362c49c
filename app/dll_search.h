#pragma once

// Limits the DLLs that Windows loads for the process at run time, its own
// and those system code loads for it, to the system folder. The program's
// own folder is often a downloads folder that anything can write into, and
// the elevated copy would run a DLL planted there with administrator rights.
// Where the system has no SetDefaultDllDirectories (XP, Vista, 7 without
// KB2533623), the search stays as it is.
void LimitDllSearchToSystemFolder();
