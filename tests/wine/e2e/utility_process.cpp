#include "e2e/utility_process.h"

#include <gtest/gtest.h>
#include <winternl.h>

#include <cstdio>

#include "e2e/prefix_state.h"
#include "e2e/utility_windows.h"

std::wstring UtilityPath() {
    wchar_t path[MAX_PATH * 2];
    // On success this is the length without the null; for a buffer too small it is the size
    // needed, and for an unset variable 0. The last two both give an empty path.
    const DWORD length = GetEnvironmentVariableW(L"QUOLBE_EXE", path, MAX_PATH * 2);
    return length > 0 && length < MAX_PATH * 2 ? std::wstring(path, length) : std::wstring();
}

UtilityProcess::UtilityProcess(UtilityProcess&& other) noexcept
    : process_(other.process_), id_(other.id_) {
    // Leaves one owner: otherwise the moved-from object's destructor would end the process that
    // the new object still watches.
    other.process_ = nullptr;
}

UtilityProcess& UtilityProcess::operator=(UtilityProcess&& other) noexcept {
    if (this != &other) {
        this->~UtilityProcess();
        process_ = other.process_;
        id_ = other.id_;
        other.process_ = nullptr;
    }
    return *this;
}

UtilityProcess::~UtilityProcess() {
    if (process_ == nullptr) return;
    // A wait of 0 ms just asks whether the process still runs. TerminateProcess returns before the
    // process is gone, hence the second, bounded wait.
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_, 99);
        WaitForSingleObject(process_, 5000);
    }
    CloseHandle(process_);
}

DWORD UtilityProcess::WaitForExit(DWORD milliseconds) const {
    // 0 is a poll: it skips the budget, and a process still running is then no failure.
    const DWORD bound = milliseconds == 0 ? 0 : WithinBudget(milliseconds);
    if (WaitForSingleObject(process_, bound) != WAIT_OBJECT_0) {
        if (milliseconds > 0) {
            ADD_FAILURE() << "the utility did not end within " << bound
                          << " ms: " << WhatTheProcessShows(id_, process_);
        }
        return STILL_ACTIVE;
    }
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_, &code);
    // The code is returned even when it fails the test: 0xC0000005 adds a failure, 1 passes
    // through silently.
    if (code >= 0xC0000000) {
        ADD_FAILURE() << "the utility (process " << id_ << ") " << DescribeExitCode(code);
    }
    return code;
}

std::string DescribeExitCode(DWORD code) {
    char text[64];
    if (code >= 0xC0000000) {
        std::snprintf(text, sizeof text, "crashed with exception 0x%08lX", code);
    } else {
        std::snprintf(text, sizeof text, "ended with exit code %lu", code);
    }
    return text;
}

HANDLE CreateKillOnCloseJob() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    // Without this limit closing the job would leave its processes running, so the job is given up
    // rather than returned without it.
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

HANDLE ProgramJob() {
    // Made once, on first use, and shared by later calls; a failed creation is kept as well, as
    // nullptr.
    static const HANDLE job = [] {
        // Wine's desktop process is started by the first process that needs
        // the desktop: this one asks first, so that it never starts in the job.
        GetDesktopWindow();
        return CreateKillOnCloseJob();
    }();
    return job;
}

UtilityProcess StartUtility(const std::wstring& arguments, Token token, HANDLE job) {
    const std::wstring path = UtilityPath();
    // The quotes keep a path with spaces together as the first argument. The string is not const
    // because CreateProcessW may write to the command line it is given.
    std::wstring commandLine = L"\"" + path + L"\"";
    if (!arguments.empty()) commandLine += L" " + arguments;

    if (job == nullptr) job = ProgramJob();
    if (job == nullptr) {
        ADD_FAILURE() << "no job for the utility: error " << GetLastError();
        return UtilityProcess();
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // A child started before the assignment would stay outside the job, so the utility must not
    // run until it has joined.
    const DWORD flags = CREATE_SUSPENDED;
    BOOL started = FALSE;
    if (token == Token::Full) {
        started = CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags,
                                 nullptr, nullptr, &startup, &info);
    } else {
        HANDLE own = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)) return UtilityProcess();
        // The limited token comes from this process's own token, so it exists only where that one
        // has a linked partner; without it the result is empty and no failure is added here.
        TOKEN_LINKED_TOKEN linked{};
        DWORD length = 0;
        const BOOL queried =
            GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &length);
        CloseHandle(own);
        if (!queried) return UtilityProcess();
        started = CreateProcessAsUserW(linked.LinkedToken, path.c_str(), commandLine.data(),
                                       nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                                       &startup, &info);
        CloseHandle(linked.LinkedToken);
    }
    if (!started) return UtilityProcess();
    if (!AssignProcessToJobObject(job, info.hProcess)) {
        ADD_FAILURE() << "the utility could not join its job: error " << GetLastError();
        // The process is still suspended and would never end by itself, so it is ended before its
        // handles are let go.
        TerminateProcess(info.hProcess, 99);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        return UtilityProcess();
    }
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    return UtilityProcess(info.hProcess, info.dwProcessId);
}

UtilityProcess AttachTo(DWORD processId) {
    // These rights serve the later calls: terminate and synchronize for the destructor and
    // WaitForExit, query and memory reading for CommandLineOf. The result owns the process like a
    // started one, so dropping it ends the process.
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE |
                                     PROCESS_TERMINATE,
                                 FALSE, processId);
    return process != nullptr ? UtilityProcess(process, processId) : UtilityProcess();
}

namespace {

std::wstring UtilityFileName() {
    const std::wstring path = UtilityPath();
    // With no backslash find_last_of gives npos, and adding 1 wraps to 0: the whole string is the
    // name.
    return path.substr(path.find_last_of(L'\\') + 1);
}

}  // namespace

std::vector<DWORD> RunningUtilities() { return RunningProcessesNamed(UtilityFileName()); }

int EndLeftoverUtilities() { return EndProcessesNamed(UtilityFileName()); }

std::wstring CommandLineOf(HANDLE process) {
    PROCESS_BASIC_INFORMATION basic{};
    ULONG length = 0;
    if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic,
                                  &length) != 0) {
        return L"(unreadable)";
    }
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS parameters{};
    SIZE_T read = 0;
    // Each address found here is valid only in the other process, so every step is copied across:
    // the PEB leads to the parameters, and those to the text's buffer.
    if (!ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, &read) ||
        !ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters,
                           &read)) {
        return L"(unreadable)";
    }
    // Length counts bytes, without a null: 40 bytes make 20 characters.
    std::wstring text(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
    if (!ReadProcessMemory(process, parameters.CommandLine.Buffer, text.data(),
                           parameters.CommandLine.Length, &read)) {
        return L"(unreadable)";
    }
    return text;
}

TOKEN_ELEVATION_TYPE ElevationTypeOf(HANDLE process) {
    HANDLE token = nullptr;
    // Also the answer when the token cannot be opened, so Default does not prove that it was read.
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return type;
    DWORD length = 0;
    GetTokenInformation(token, TokenElevationType, &type, sizeof type, &length);
    CloseHandle(token);
    return type;
}

namespace {

// The entries of the system handle table that belong to the process.
DWORD HandlesInSystemTable(DWORD processId) {
    std::vector<unsigned char> buffer(1 << 16);
    NTSTATUS status;
    ULONG length = 0;
    // The table's size is not known beforehand and changes as handles open and close, so the
    // buffer doubles, from 65536 to 131072 bytes and on, until one call fits it all.
    while ((status = NtQuerySystemInformation(SystemHandleInformation, buffer.data(),
                                              static_cast<ULONG>(buffer.size()), &length)) ==
           static_cast<NTSTATUS>(0xC0000004L)) {  // STATUS_INFO_LENGTH_MISMATCH
        buffer.resize(buffer.size() * 2);
    }
    if (status != 0) return 0;
    const auto* table = reinterpret_cast<const SYSTEM_HANDLE_INFORMATION*>(buffer.data());
    DWORD count = 0;
    for (ULONG at = 0; at < table->Count; ++at) {
        // The table covers the whole system, so entries are picked by their owner's id.
        if (table->Handle[at].OwnerPid == processId) ++count;
    }
    return count;
}

}  // namespace

DWORD HandleCountOf(HANDLE process) {
    DWORD count = 0;
    if (GetProcessHandleCount(process, &count) && count != 0) return count;
    // Wine 8 answers zero for every process, which no running process has:
    // there the handles are counted in the system's table instead.
    return HandlesInSystemTable(GetProcessId(process));
}
