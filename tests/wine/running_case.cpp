// Every GoogleTest program run under Wine writes the name of the case it is
// running to the file that QUOLBE_RUNNING_CASE_FILE names (in_prefix.py sets
// it), and empties it once the case has ended: a test stopped midway then
// says which case it was in. The path is read and opened as UTF-16, so that
// a checkout whose path holds letters outside the ANSI code page is found.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

class RunningCase : public ::testing::EmptyTestEventListener {
public:
    explicit RunningCase(std::wstring file) : file_(std::move(file)) {}

    void OnTestStart(const ::testing::TestInfo& test) override {
        Write(std::string(test.test_suite_name()) + "." + test.name() + "\n");
    }
    void OnTestEnd(const ::testing::TestInfo&) override { Write(""); }

private:
    void Write(const std::string& text) const {
        HANDLE file = CreateFileW(file_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return;
        DWORD written = 0;
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        CloseHandle(file);
    }

    std::wstring file_;
};

bool Register() {
    // The variable's length with its null, or 0 when it is not set.
    const DWORD size = GetEnvironmentVariableW(L"QUOLBE_RUNNING_CASE_FILE", nullptr, 0);
    if (size <= 1) return false;
    std::wstring file(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(L"QUOLBE_RUNNING_CASE_FILE", file.data(), size);
    if (length == 0 || length >= size) return false;
    file.resize(length);
    ::testing::UnitTest::GetInstance()->listeners().Append(new RunningCase(std::move(file)));
    return true;
}

[[maybe_unused]] const bool Registered = Register();

}  // namespace
