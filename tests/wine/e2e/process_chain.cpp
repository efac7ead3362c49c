/*
 * Turns the job's completion port messages into a list of started process ids and a flag for the
 * end of the chain. Messages are taken only while one of the two waits runs, on the caller's
 * thread, so both stand still between waits. A message is recorded whichever wait takes it:
 * waiting for the end also collects starts.
 */
#include "e2e/process_chain.h"

ProcessChain::ProcessChain() {
    // Wine's desktop process is started by the first process that needs the
    // desktop; this one asks first, so that it never starts inside the job.
    GetDesktopWindow();
    job_ = CreateKillOnCloseJob();
    port_ = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    if (job_ == nullptr || port_ == nullptr) return;
    // The job's handle serves as the completion key; with one job on the port, TakeMessage has no
    // need to look at it.
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{job_, port_};
    SetInformationJobObject(job_, JobObjectAssociateCompletionPortInformation, &association,
                            sizeof association);
}

ProcessChain::~ProcessChain() {
    if (job_ != nullptr) CloseHandle(job_);
    if (port_ != nullptr) CloseHandle(port_);
}

UtilityProcess ProcessChain::Start(const std::wstring& arguments, Token token) {
    if (job_ == nullptr || port_ == nullptr) return UtilityProcess();
    return StartUtility(arguments, token, job_);
}

bool ProcessChain::TakeMessage(DWORD milliseconds) {
    DWORD message = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED detail = nullptr;
    if (!GetQueuedCompletionStatus(port_, &message, &key, &detail, milliseconds)) return false;
    // For the messages of a job, the "overlapped" pointer carries a process id.
    if (message == JOB_OBJECT_MSG_NEW_PROCESS) {
        started_.push_back(reinterpret_cast<ULONG_PTR>(detail));
    } else if (message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) {
        ended_ = true;
    }
    // True says only that some message was taken, perhaps one that changed nothing here, so the
    // waits test their own condition again.
    return true;
}

bool ProcessChain::WaitForStarts(std::size_t count, DWORD milliseconds) {
    milliseconds = WithinBudget(milliseconds);
    const DWORD start = GetTickCount();
    while (started_.size() < count) {
        // The bound covers the whole wait: with 2000 ms and 500 gone, the next message gets 1500.
        // Unsigned subtraction stays right when the tick count wraps.
        const DWORD waited = GetTickCount() - start;
        if (waited >= milliseconds || !TakeMessage(milliseconds - waited)) return false;
    }
    return true;
}

bool ProcessChain::WaitForEnd(DWORD milliseconds) {
    milliseconds = WithinBudget(milliseconds);
    const DWORD start = GetTickCount();
    while (!ended_) {
        const DWORD waited = GetTickCount() - start;
        if (waited >= milliseconds || !TakeMessage(milliseconds - waited)) return false;
    }
    return true;
}
