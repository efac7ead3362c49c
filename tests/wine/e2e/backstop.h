#pragma once

// How long the e2e helpers wait for what must happen before they give up.
// Only a failing test ever waits this long: every wait ends as soon as its
// event comes. The bounds are generous because a loaded machine (two
// prefixes' tests at once, or only two cores) can take many seconds to start
// a Wine process or paint a window, and a short one would fail such a run
// for no fault.
//
// Every wait is cut to what is left of two budgets: the test case's, so that
// a hung utility fails its case with a diagnostic and the next case still
// runs, and the program's, which ends well before ctest's TIMEOUT, so that
// ctest never kills the program before it has said what it saw.

#include <windows.h>

// One message to a window of another process: a live window answers at once.
inline constexpr DWORD MessageBackstop = 5000;  // milliseconds
// Any other event: a window shown, a process ended, a control changed.
inline constexpr DWORD FailureBackstop = 15000;
// Everything that one test case waits for, together.
inline constexpr DWORD CaseBudget = 40000;
// Everything that the test program waits for, from its start: its TIMEOUT
// less the time to report and end.
inline constexpr DWORD ProgramBudget = QUOLBE_WINE_TIMEOUT_SECONDS * 1000 - 15000;

// Starts the budget of a new test case.
void StartCaseBudget();

// `wanted`, or less if the case's or the program's budget has less left; 0
// once one is spent (said once a case, as a test failure).
DWORD WithinBudget(DWORD wanted);
