// Fails any test that leaves a registry key or the process token open in
// the Win32 layer, whatever the test itself checks.

#include <gtest/gtest.h>
#include <win32_layer.h>

namespace {

class LeakListener : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& test) override {
        if (layer::OpenKeyCount() != 0 || layer::OpenTokenCount() != 0) {
            ADD_FAILURE() << test.test_suite_name() << "." << test.name() << " left "
                          << layer::OpenKeyCount() << " registry key(s) and "
                          << layer::OpenTokenCount() << " token handle(s) open";
        }
    }
};

// Registered before main runs, so that it watches every test.
const bool Registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new LeakListener);
    return true;
}();

}  // namespace
