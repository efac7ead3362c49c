#pragma once

// The utility started in a job object of its own, which every process it
// starts joins in turn (under Wine too, the copy "runas" starts). The job's
// completion port reports each process as it starts and, once none of them
// is left, that the chain has ended: from then on no process of the chain
// can start any more, so the processes it ever started are all known.
//
// Wine 8 keeps the job's accounting figures (TotalProcesses, ActiveProcesses)
// at zero; its completion port messages are what tells.

#include <windows.h>

#include <string>
#include <vector>

#include "e2e/backstop.h"
#include "e2e/utility_process.h"

class ProcessChain {
public:
    ProcessChain();
    ~ProcessChain();
    ProcessChain(const ProcessChain&) = delete;
    ProcessChain& operator=(const ProcessChain&) = delete;

    // Starts the first process of the chain, as StartUtility does.
    UtilityProcess Start(const std::wstring& arguments, Token token = Token::Full);

    // Waits until `count` processes of the chain have started; false when
    // fewer have after the backstop.
    bool WaitForStarts(std::size_t count, DWORD milliseconds = FailureBackstop);

    // Waits until no process of the chain is left; false if one still runs
    // after the backstop.
    bool WaitForEnd(DWORD milliseconds = FailureBackstop);

    // The ids of the chain's processes that have started so far, in order.
    const std::vector<DWORD>& Started() const { return started_; }

private:
    // Takes the next message of the job; false when none came in time.
    bool TakeMessage(DWORD milliseconds);

    HANDLE job_ = nullptr;
    HANDLE port_ = nullptr;
    std::vector<DWORD> started_;
    bool ended_ = false;
};
