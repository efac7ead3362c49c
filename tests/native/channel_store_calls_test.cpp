// Which keys the channel store touches, and that it leaves none open.

#include <gtest/gtest.h>
#include <win32_layer.h>

#include <string>

#include "channel/channel_store.h"
#include "channel/shared_constants.h"

namespace {

const std::wstring Hklm = L"HKLM\\";
const std::wstring Hkcu = L"HKCU\\";

class ChannelStoreCalls : public ::testing::Test {
protected:
    void SetUp() override {
        layer::Reset();
        InstallRoot = nullptr;
        CurrentAp.clear();
    }
    static bool TouchedUserKeys() {
        for (const layer::Call& call : layer::Calls()) {
            if (call.subject.rfind(L"hkcu", 0) == 0) return true;
        }
        return false;
    }
};

TEST_F(ChannelStoreCalls, APerMachineInstallationNeverTouchesTheUserKeys) {
    layer::PutKey(Hklm + ClientsKeyPath);
    layer::PutKey(Hkcu + ClientsKeyPath);
    layer::PutString(Hklm + ClientStateKeyPath, ApValueName, L"1.1-beta");
    LoadCurrentChannel();
    ASSERT_TRUE(WriteChannel(Channel::Dev));
    EXPECT_FALSE(TouchedUserKeys());
    EXPECT_EQ(layer::OpenKeyCount(), 0);
}

TEST_F(ChannelStoreCalls, LoadingOpensForReadingOnlyAndClosesEveryKey) {
    layer::PutKey(Hkcu + ClientsKeyPath);
    layer::PutString(Hkcu + ClientStateKeyPath, ApValueName, L"2.0-dev");
    LoadCurrentChannel();
    EXPECT_EQ(CurrentAp, L"2.0-dev");
    int opens = 0;
    for (const layer::Call& call : layer::Calls()) {
        if (call.function == "RegOpenKeyExW") {
            ++opens;
            EXPECT_EQ(call.access, static_cast<unsigned long>(KEY_READ));
        }
        EXPECT_NE(call.function, "RegSetValueExW");
        EXPECT_NE(call.function, "RegCreateKeyExW");
    }
    EXPECT_EQ(opens, 3);  // HKLM Clients, HKCU Clients, HKCU ClientState
    EXPECT_EQ(layer::CountCalls("RegCloseKey"), 2);
    EXPECT_EQ(layer::OpenKeyCount(), 0);
}

TEST_F(ChannelStoreCalls, NotRegisteredReadsNothingFurtherAndWritesNothing) {
    LoadCurrentChannel();
    EXPECT_EQ(CurrentAp, L"?");
    EXPECT_EQ(layer::CountCalls("RegOpenKeyExW"), 2);
    EXPECT_FALSE(layer::WasCalled("RegQueryValueExW"));
    const std::size_t before = layer::Calls().size();
    EXPECT_FALSE(WriteChannel(Channel::Dev));
    EXPECT_EQ(layer::Calls().size(), before);
}

TEST_F(ChannelStoreCalls, AnUnreadableTagReadsAsStable) {
    layer::PutKey(Hklm + ClientsKeyPath);
    layer::PutString(Hklm + ClientStateKeyPath, ApValueName, L"2.0-dev");
    layer::Fail("RegQueryValueExW");
    LoadCurrentChannel();
    EXPECT_EQ(InstallRoot, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(CurrentAp, L"");
    EXPECT_EQ(layer::OpenKeyCount(), 0);
}

// The fault | what WriteChannel gives
TEST_F(ChannelStoreCalls, AWriteThatCannotBeMadeFailsAndLeavesNoKeyOpen) {
    const char* faults[] = {"RegCreateKeyExW", "RegSetValueExW"};
    for (const char* fault : faults) {
        SCOPED_TRACE(fault);
        layer::Reset();
        layer::PutKey(Hklm + ClientsKeyPath);
        LoadCurrentChannel();
        layer::Fail(fault);
        EXPECT_FALSE(WriteChannel(Channel::Beta));
        EXPECT_EQ(layer::OpenKeyCount(), 0);
        EXPECT_FALSE(layer::GetValue(Hklm + ClientStateKeyPath, ApValueName).present);
    }
}

TEST_F(ChannelStoreCalls, AReadOnlyClientStateKeyRefusesTheWrite) {
    layer::PutKey(Hklm + ClientsKeyPath);
    layer::PutString(Hklm + ClientStateKeyPath, ApValueName, L"1.1-beta");
    layer::DenyWrite(Hklm + ClientStateKeyPath);
    LoadCurrentChannel();
    EXPECT_EQ(CurrentAp, L"1.1-beta");
    EXPECT_FALSE(WriteChannel(Channel::Dev));
    EXPECT_FALSE(layer::WasCalled("RegSetValueExW"));
    const layer::StoredValue stored = layer::GetValue(Hklm + ClientStateKeyPath, ApValueName);
    EXPECT_EQ(stored.data.size(), 18u);
}

TEST_F(ChannelStoreCalls, WritesOneValueOfTheExactSize) {
    layer::PutKey(Hklm + ClientsKeyPath);
    LoadCurrentChannel();
    ASSERT_TRUE(WriteChannel(Channel::Stable));
    ASSERT_EQ(layer::CountCalls("RegSetValueExW"), 1);
    const layer::StoredValue stored = layer::GetValue(Hklm + ClientStateKeyPath, ApValueName);
    EXPECT_TRUE(stored.present);
    EXPECT_EQ(stored.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(stored.data, (std::vector<unsigned char>{0, 0}));
    for (const layer::Call& call : layer::Calls()) {
        if (call.function == "RegCreateKeyExW") {
            EXPECT_EQ(call.access, static_cast<unsigned long>(KEY_WRITE));
        }
    }
}

}  // namespace
