// The start-up sequence as a whole, from the command line to the exit code.

#include <gtest/gtest.h>
#include <win32_layer.h>

#include "channel/channel_store.h"
#include "channel/shared_constants.h"

namespace {

class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        layer::Reset();
        InstallRoot = nullptr;
        CurrentAp.clear();
        layer::SetCommandLine(L"\"C:\\Program Files\\Tarvix\\quolbe.exe\"");
    }
};

TEST_F(Startup, LoadsTheChannelFirstAndExitsWithOne) {
    layer::PutKey(std::wstring(L"HKCU\\") + ClientsKeyPath);
    layer::PutString(std::wstring(L"HKCU\\") + ClientStateKeyPath, ApValueName, L"1.1-dev");
    EXPECT_EQ(layer::RunEntry(), 1);
    EXPECT_EQ(InstallRoot, HKEY_CURRENT_USER);
    EXPECT_EQ(CurrentAp, L"1.1-beta");
    EXPECT_EQ(layer::CallNames().front(), "GetCommandLineW");
    EXPECT_EQ(layer::Calls()[1].function, "RegOpenKeyExW");
    EXPECT_EQ(layer::OpenKeyCount(), 0);
}

TEST_F(Startup, NotRegisteredStillEndsWithOne) {
    EXPECT_EQ(layer::RunEntry(), 1);
    EXPECT_EQ(InstallRoot, nullptr);
    EXPECT_EQ(CurrentAp, L"?");
}

}  // namespace
