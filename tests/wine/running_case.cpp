// Every GoogleTest program run under Wine writes the name of the case it is
// running to the file that QUOLBE_RUNNING_CASE_FILE names (in_prefix.sh sets
// it), and empties it once the case has ended: a test stopped midway then
// says which case it was in.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

class RunningCase : public ::testing::EmptyTestEventListener {
public:
    explicit RunningCase(std::string file) : file_(std::move(file)) {}

    void OnTestStart(const ::testing::TestInfo& test) override {
        Write(std::string(test.test_suite_name()) + "." + test.name() + "\n");
    }
    void OnTestEnd(const ::testing::TestInfo&) override { Write(""); }

private:
    void Write(const std::string& text) const {
        std::ofstream out(file_, std::ios::trunc);
        out << text;
    }

    std::string file_;
};

bool Register() {
    const char* file = std::getenv("QUOLBE_RUNNING_CASE_FILE");
    if (file == nullptr || *file == '\0') return false;
    ::testing::UnitTest::GetInstance()->listeners().Append(new RunningCase(file));
    return true;
}

[[maybe_unused]] const bool Registered = Register();

}  // namespace
