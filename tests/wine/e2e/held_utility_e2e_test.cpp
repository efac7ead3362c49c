// Not a check of its own: a test process that starts the utility and then
// waits until it is ended from outside, for tests/stop_check/timeout.sh,
// which times out such a run and then looks for anything left running.
// Runs only on request.

#include "e2e/e2e_fixture.h"

#include <cstdio>

namespace {

TEST_F(EndToEnd, DISABLED_HoldsTheUtilityOpenUntilEnded) {
    RegisterProduct(HKEY_CURRENT_USER, L"1.1-beta");
    UtilityProcess utility = StartUtility(L"");
    ASSERT_TRUE(utility.Started());
    ASSERT_NE(WaitForChannelDialog(utility.Id()), nullptr);
    std::printf("holding the utility open (process %lu)\n", utility.Id());
    std::fflush(stdout);
    Sleep(INFINITE);
}

}  // namespace
