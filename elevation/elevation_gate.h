#pragma once

#include <string>

// Decides, once per process and before any window exists, whether start-up
// goes on (0) or ends (1). Ends after relaunching an elevated copy with the
// elevation switch, or after an error box with no owner.
int CheckElevation(const std::wstring& argumentText);

// Decided: true. `required` is false on every undecided path.
bool IsElevationRequired(bool& required);

// Decided: true. `elevated` for a TokenElevationTypeFull token, and for a
// TokenElevationTypeDefault one that the system reports elevated; left
// alone when the token's type cannot be queried.
bool IsProcessElevated(bool& elevated);

// Starts the program's own executable through "runas" with the elevation
// switch alone. True when the shell reports the new process started.
bool RelaunchElevated();
