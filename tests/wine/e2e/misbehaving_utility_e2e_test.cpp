// A utility that stops answering, and one that crashes: the driver fails the
// case within its bounds, says what it saw, and goes on to the next case,
// never leaving it to ctest's TIMEOUT.

#include "e2e/e2e_fixture.h"

#include <gtest/gtest-spi.h>

// Every thread of a process stopped, as a hung utility's are.
extern "C" LONG NTAPI NtSuspendProcess(HANDLE process);

namespace {

bool Hang(HANDLE process) { return NtSuspendProcess(process) == 0; }
// How Windows ends a process whose access violation no one handles.
bool Crash(HANDLE process) { return TerminateProcess(process, 0xC0000005) != FALSE; }

// what | done to the open dialog's process | the wait | what the failure says
struct Misbehaviour {
    const char* what;
    bool (*act)(HANDLE process);
    DWORD wait;
    const char* report;
};
const Misbehaviour Misbehaviours[] = {
    {"hung", Hang, 2000, "(no answer)"},
    {"crashed", Crash, FailureBackstop, "crashed with exception 0xC0000005"},
};

TEST_F(EndToEnd, AHungOrCrashedUtilityFailsTheCaseWithWhatItShowed) {
    for (const Misbehaviour& row : Misbehaviours) {
        SCOPED_TRACE(row.what);
        RegisterProduct(HKEY_CURRENT_USER, L"1.1-beta");
        UtilityProcess utility = StartUtility(L"");
        ASSERT_NE(WaitForChannelDialog(utility.Id()), nullptr);
        ASSERT_TRUE(row.act(utility.Handle())) << "error " << GetLastError();
        const DWORD started = GetTickCount();
        EXPECT_NONFATAL_FAILURE(utility.WaitForExit(row.wait), row.report);
        // Reported well within the case's bounds: the message waits included.
        EXPECT_LT(GetTickCount() - started, row.wait + 2 * MessageBackstop);
    }
}

}  // namespace
