/*
 * Measures both budgets as time elapsed since a stored tick count, so time spent between waits
 * counts as well.
 */
#include "e2e/backstop.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const DWORD programStart = GetTickCount();
// Until the first case starts its budget, waits count from the program's start.
DWORD caseStart = programStart;
bool spentSaid = false;

DWORD Left(DWORD start, DWORD budget) {
    // Unsigned subtraction stays right when the tick count wraps past zero.
    const DWORD used = GetTickCount() - start;
    return used < budget ? budget - used : 0;
}

}  // namespace

void StartCaseBudget() {
    caseStart = GetTickCount();
    spentSaid = false;
}

DWORD WithinBudget(DWORD wanted) {
    const DWORD caseLeft = Left(caseStart, CaseBudget);
    const DWORD programLeft = Left(programStart, ProgramBudget);
    // The flag keeps later waits of the same case from repeating the failure.
    if ((caseLeft == 0 || programLeft == 0) && !spentSaid) {
        spentSaid = true;
        ADD_FAILURE() << (caseLeft == 0 ? "this test case" : "the test program")
                      << " has waited its whole budget of "
                      << (caseLeft == 0 ? CaseBudget : ProgramBudget)
                      << " ms: every further wait gives up at once";
    }
    return std::min({wanted, caseLeft, programLeft});
}
