/*
 * Holds the one State object that the layer's functions share, together with the call log and the
 * faults that tests set. A function first calls Record, which appends a Call and looks up a fault;
 * Argument, SetLastOwner and SetLastResult then fill in that newest entry, so they must follow a
 * Record. Tests read the log back through the query functions and start afresh with Reset.
 */
#include "state.h"

#include <cwctype>

namespace layer::detail {

namespace {

State FreshState() {
    State state;
    state.keys[L"hklm"];
    state.keys[L"hkcu"];
    return state;
}

}  // namespace

// Built on first use. Reset assigns to the same object, so references to it stay good.
State& S() {
    static State state = FreshState();
    return state;
}

bool Record(const char* function, const std::wstring& subject, unsigned long access,
            LONG* fault) {
    State& s = S();
    s.calls.push_back(Call{function, subject, access, 0, nullptr, {}});
    // A fault for the whole function wins over one for a subject, such as
    // "RegOpenKeyExW/hkcu\software\x".
    auto found = s.faults.find(function);
    if (found == s.faults.end()) {
        // A fault for this one subject of the function.
        std::string named = std::string(function) + "/";
        for (const wchar_t unit : subject) {
            // Fault names are narrow strings, so each unit outside ASCII is matched as a question
            // mark.
            named.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
        }
        found = s.faults.find(named);
    }
    if (found == s.faults.end()) return false;
    if (fault != nullptr) *fault = found->second;
    s.calls.back().result = found->second;
    return true;
}

void SetLastResult(long result) { S().calls.back().result = result; }

void SetLastOwner(HWND owner) { S().calls.back().owner = owner; }

void Argument(const char* name, std::uintptr_t value) {
    S().calls.back().arguments[name] = value;
}

std::wstring Lower(std::wstring text) {
    for (wchar_t& unit : text) {
        unit = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(unit)));
    }
    return text;
}

}  // namespace layer::detail

namespace layer {

using namespace detail;

void Reset() {
    S() = FreshState();
}

// A reference to the live log; CallsOf returns copies that later calls cannot disturb.
const std::vector<Call>& Calls() { return S().calls; }

std::vector<std::string> CallNames() {
    std::vector<std::string> names;
    for (const Call& call : S().calls) names.push_back(call.function);
    return names;
}

std::vector<Call> CallsOf(const std::string& function) {
    std::vector<Call> calls;
    for (const Call& call : S().calls) {
        if (call.function == function) calls.push_back(call);
    }
    return calls;
}

int CountCalls(const std::string& function) {
    int count = 0;
    for (const Call& call : S().calls) count += call.function == function;
    return count;
}

bool WasCalled(const std::string& function) { return CountCalls(function) > 0; }

// Stays in force until Reset.
void Fail(const std::string& function, LONG error) { S().faults[function] = error; }

}  // namespace layer
