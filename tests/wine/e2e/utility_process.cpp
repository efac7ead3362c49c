#include "e2e/utility_process.h"

#include <tlhelp32.h>
#include <winternl.h>

#include <cwctype>

std::wstring UtilityPath() {
    wchar_t path[MAX_PATH * 2];
    const DWORD length = GetEnvironmentVariableW(L"QUOLBE_EXE", path, MAX_PATH * 2);
    return length > 0 && length < MAX_PATH * 2 ? std::wstring(path, length) : std::wstring();
}

UtilityProcess::UtilityProcess(UtilityProcess&& other) noexcept
    : process_(other.process_), id_(other.id_) {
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
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_, 99);
        WaitForSingleObject(process_, 5000);
    }
    CloseHandle(process_);
}

DWORD UtilityProcess::WaitForExit(DWORD milliseconds) const {
    if (WaitForSingleObject(process_, milliseconds) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_, &code);
    return code;
}

UtilityProcess StartUtility(const std::wstring& arguments, Token token, HANDLE job) {
    const std::wstring path = UtilityPath();
    std::wstring commandLine = L"\"" + path + L"\"";
    if (!arguments.empty()) commandLine += L" " + arguments;

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const DWORD flags = job != nullptr ? CREATE_SUSPENDED : 0;
    BOOL started = FALSE;
    if (token == Token::Full) {
        started = CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags,
                                 nullptr, nullptr, &startup, &info);
    } else {
        HANDLE own = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)) return UtilityProcess();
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
    if (job != nullptr) {
        if (!AssignProcessToJobObject(job, info.hProcess)) {
            TerminateProcess(info.hProcess, 99);
            CloseHandle(info.hThread);
            CloseHandle(info.hProcess);
            return UtilityProcess();
        }
        ResumeThread(info.hThread);
    }
    CloseHandle(info.hThread);
    return UtilityProcess(info.hProcess, info.dwProcessId);
}

UtilityProcess AttachTo(DWORD processId) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE |
                                     PROCESS_TERMINATE,
                                 FALSE, processId);
    return process != nullptr ? UtilityProcess(process, processId) : UtilityProcess();
}

std::vector<DWORD> RunningUtilities() {
    std::wstring name = UtilityPath();
    name = name.substr(name.find_last_of(L'\\') + 1);
    for (wchar_t& unit : name) unit = static_cast<wchar_t>(std::towlower(unit));

    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        std::wstring exe = entry.szExeFile;
        for (wchar_t& unit : exe) unit = static_cast<wchar_t>(std::towlower(unit));
        if (exe == name) ids.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return ids;
}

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
    if (!ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, &read) ||
        !ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters,
                           &read)) {
        return L"(unreadable)";
    }
    std::wstring text(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
    if (!ReadProcessMemory(process, parameters.CommandLine.Buffer, text.data(),
                           parameters.CommandLine.Length, &read)) {
        return L"(unreadable)";
    }
    return text;
}

TOKEN_ELEVATION_TYPE ElevationTypeOf(HANDLE process) {
    HANDLE token = nullptr;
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
    while ((status = NtQuerySystemInformation(SystemHandleInformation, buffer.data(),
                                              static_cast<ULONG>(buffer.size()), &length)) ==
           static_cast<NTSTATUS>(0xC0000004L)) {  // STATUS_INFO_LENGTH_MISMATCH
        buffer.resize(buffer.size() * 2);
    }
    if (status != 0) return 0;
    const auto* table = reinterpret_cast<const SYSTEM_HANDLE_INFORMATION*>(buffer.data());
    DWORD count = 0;
    for (ULONG at = 0; at < table->Count; ++at) {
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
