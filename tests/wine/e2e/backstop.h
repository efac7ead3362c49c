#pragma once

// How long the e2e helpers wait for what must happen before they give up.
// Only a failing test ever waits this long: every wait ends as soon as its
// event comes. It is long because a loaded machine (two prefixes' tests at
// once, or only two cores) can take many seconds to start a Wine process or
// paint a window, and a short backstop would fail such a run for no fault.

#include <windows.h>

inline constexpr DWORD FailureBackstop = 60000;  // milliseconds
