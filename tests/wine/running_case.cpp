// Every GoogleTest program run under Wine writes the name of the case it is
// running to the file that QUOLBE_RUNNING_CASE_FILE names (in_prefix.sh sets
// it), and empties it once the case has ended: a test stopped midway then
// says which case it was in.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The file's path is read and opened as UTF-16: a checkout's path may hold
// letters that the ANSI code page has not, and getenv and fopen would see
// them as question marks.
class RunningCase : public ::testing::EmptyTestEventListener {
public:
    explicit RunningCase(std::wstring file) : file_(std::move(file)) {}

    void OnTestStart(const ::testing::TestInfo& test) override {
        Write(std::string(test.test_suite_name()) + "." + test.name() + "\n");
    }
    void OnTestEnd(const ::testing::TestInfo&) override { Write(""); }

private:
    void Write(const std::string& text) const {
        std::FILE* out = _wfopen(file_.c_str(), L"wb");
        if (out == nullptr) return;
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }

    std::wstring file_;
};

bool Register() {
    const wchar_t* file = _wgetenv(L"QUOLBE_RUNNING_CASE_FILE");
    if (file == nullptr || *file == L'\0') return false;
    ::testing::UnitTest::GetInstance()->listeners().Append(new RunningCase(file));
    return true;
}

[[maybe_unused]] const bool Registered = Register();

}  // namespace
