#pragma once

// Starting the utility as a user would, and watching its processes.

#include <windows.h>

#include <string>
#include <vector>

#include "e2e/backstop.h"

// The built utility, as a Windows path.
std::wstring UtilityPath();

// A started utility process; ended by force if still running when dropped.
class UtilityProcess {
public:
    UtilityProcess() = default;
    UtilityProcess(HANDLE process, DWORD id) : process_(process), id_(id) {}
    UtilityProcess(UtilityProcess&& other) noexcept;
    UtilityProcess& operator=(UtilityProcess&& other) noexcept;
    UtilityProcess(const UtilityProcess&) = delete;
    UtilityProcess& operator=(const UtilityProcess&) = delete;
    ~UtilityProcess();

    bool Started() const { return process_ != nullptr; }
    DWORD Id() const { return id_; }
    HANDLE Handle() const { return process_; }

    // The exit code, or STILL_ACTIVE when it has not ended in time. Waiting
    // longer than 0 ms, a process that has not ended fails the test with what
    // it shows, and one that crashed fails it with its exception code.
    DWORD WaitForExit(DWORD milliseconds = FailureBackstop) const;

private:
    HANDLE process_ = nullptr;
    DWORD id_ = 0;
};

enum class Token { Full, Limited };

// Starts the utility with `arguments` after its quoted path; with the limited
// token linked to this process's own when asked. The process is in a job
// before it runs its first instruction: the given one, else one of this
// program's own. Both end their processes once closed, and Wine closes them
// when this program ends in any way (killed, crashed, timed out): no
// utility, and no process it started, outlives the test.
UtilityProcess StartUtility(const std::wstring& arguments, Token token = Token::Full,
                            HANDLE job = nullptr);

// A job that ends every process in it once its last handle is closed.
HANDLE CreateKillOnCloseJob();

// This program's job for the processes it starts (StartUtility's by
// default); its handle is closed only when the program ends.
HANDLE ProgramJob();

// An exit code as a test message: "ended with exit code N", or for an
// exception code (0xC0000000 and above) "crashed with exception 0x...".
std::string DescribeExitCode(DWORD code);

// Ends every running process of the utility's executable, e.g. one that a
// test process killed from outside left behind; the number ended.
int EndLeftoverUtilities();

// Opens a process the utility started by itself.
UtilityProcess AttachTo(DWORD processId);

// Ids of the running processes of the utility's executable.
std::vector<DWORD> RunningUtilities();

// The command line of another process, read from its parameters block.
std::wstring CommandLineOf(HANDLE process);

// The elevation type of another process's token.
TOKEN_ELEVATION_TYPE ElevationTypeOf(HANDLE process);

// The number of open handles of another process; 0 when it cannot be read.
DWORD HandleCountOf(HANDLE process);
