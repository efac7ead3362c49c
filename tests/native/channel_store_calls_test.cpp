// Which keys the channel store touches, and that it leaves none open.

#include <gtest/gtest.h>
#include <win32_layer.h>

#include <cstdint>
#include <string>
#include <utility>

#include "channel/channel_store.h"
#include "tests/portable/product_keys.h"

namespace {

const std::wstring Hklm = L"HKLM\\";
const std::wstring Hkcu = L"HKCU\\";

class ChannelStoreCalls : public ::testing::Test {
protected:
    // InstallRoot and CurrentAp are globals of the program, which would otherwise carry one test's
    // installation into the next.
    void SetUp() override {
        layer::Reset();
        InstallRoot = nullptr;
        CurrentAp.clear();
    }
    // Searching backwards from position 0 can match only at the very start of the subject. The
    // prefix is in lower case, so this depends on the layer recording its subjects that way,
    // however the test spelt the key.
    static bool TouchedUserKeys() {
        for (const layer::Call& call : layer::Calls()) {
            if (call.subject.rfind(L"hkcu", 0) == 0) return true;
        }
        return false;
    }
};

TEST_F(ChannelStoreCalls, APerMachineInstallationNeverTouchesTheUserKeys) {
    layer::PutKey(Hklm + ProductClientsKey);
    // The product is registered under both roots, so a lookup that strayed to the user's keys
    // would find something there.
    layer::PutKey(Hkcu + ProductClientsKey);
    layer::PutString(Hklm + ProductClientStateKey, ChannelValueName, L"1.1-beta");
    LoadCurrentChannel();
    ASSERT_TRUE(WriteChannel(Channel::Dev));
    EXPECT_FALSE(TouchedUserKeys());
    EXPECT_EQ(layer::OpenKeyCount(), 0);
}

TEST_F(ChannelStoreCalls, LoadingOpensForReadingOnlyAndClosesEveryKey) {
    layer::PutKey(Hkcu + ProductClientsKey);
    layer::PutString(Hkcu + ProductClientStateKey, ChannelValueName, L"2.0-dev");
    LoadCurrentChannel();
    EXPECT_EQ(CurrentAp, L"2.0-dev");
    int opens = 0;
    for (const layer::Call& call : layer::Calls()) {
        if (call.function == "RegOpenKeyExW") {
            ++opens;
            // Asking for more than KEY_READ would make loading fail for a user who may read the
            // key but not write it.
            EXPECT_EQ(call.access, static_cast<unsigned long>(KEY_READ));
        }
        EXPECT_NE(call.function, "RegSetValueExW");
        EXPECT_NE(call.function, "RegCreateKeyExW");
    }
    EXPECT_EQ(opens, 3);  // HKLM Clients, HKCU Clients, HKCU ClientState
    // The HKLM Clients key doesn't exist here, so its open yields no handle; only the two opens
    // under HKCU have one to close.
    EXPECT_EQ(layer::CountCalls("RegCloseKey"), 2);
    EXPECT_EQ(layer::OpenKeyCount(), 0);
}

TEST_F(ChannelStoreCalls, NotRegisteredReadsNothingFurtherAndWritesNothing) {
    LoadCurrentChannel();
    // With no Clients key under either root, "?" marks the product as not registered, which
    // differs from the empty tag of the Stable channel.
    EXPECT_EQ(CurrentAp, L"?");
    EXPECT_EQ(layer::CountCalls("RegOpenKeyExW"), 2);
    EXPECT_FALSE(layer::WasCalled("RegQueryValueExW"));
    // Counted after loading, so that an equal count afterwards shows that WriteChannel refused
    // without a single registry call.
    const std::size_t before = layer::Calls().size();
    EXPECT_FALSE(WriteChannel(Channel::Dev));
    EXPECT_EQ(layer::Calls().size(), before);
}

TEST_F(ChannelStoreCalls, AnUnreadableTagReadsAsStable) {
    layer::PutKey(Hklm + ProductClientsKey);
    layer::PutString(Hklm + ProductClientStateKey, ChannelValueName, L"2.0-dev");
    // The tag is stored and only the query fails, so the empty CurrentAp below comes from the
    // failure and not from a missing value. InstallRoot is still set, because the Clients key
    // alone decides it.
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
        // Each fault starts from a fresh layer, so that the one before it can't be what makes the
        // write fail.
        layer::Reset();
        layer::PutKey(Hklm + ProductClientsKey);
        LoadCurrentChannel();
        // Set after loading, so that only the write meets the fault.
        layer::Fail(fault);
        EXPECT_FALSE(WriteChannel(Channel::Beta));
        EXPECT_EQ(layer::OpenKeyCount(), 0);
        // ClientState was never given a value here, so one found now could only come from the
        // write that reported failure.
        EXPECT_FALSE(layer::GetValue(Hklm + ProductClientStateKey, ChannelValueName).present);
    }
}

TEST_F(ChannelStoreCalls, AReadOnlyClientStateKeyRefusesTheWrite) {
    layer::PutKey(Hklm + ProductClientsKey);
    layer::PutString(Hklm + ProductClientStateKey, ChannelValueName, L"1.1-beta");
    // Denying the write leaves reading possible: the tag still loads below, and only WriteChannel
    // fails.
    layer::DenyWrite(Hklm + ProductClientStateKey);
    LoadCurrentChannel();
    EXPECT_EQ(CurrentAp, L"1.1-beta");
    EXPECT_FALSE(WriteChannel(Channel::Dev));
    EXPECT_FALSE(layer::WasCalled("RegSetValueExW"));
    const layer::StoredValue stored =
        layer::GetValue(Hklm + ProductClientStateKey, ChannelValueName);
    // The size alone tells the tags apart: "1.1-beta" with its null is 9 units, or 18 bytes, while
    // "2.0-dev" would be 16.
    EXPECT_EQ(stored.data.size(), 18u);
}

TEST_F(ChannelStoreCalls, WritesOneValueOfTheExactSize) {
    layer::PutKey(Hklm + ProductClientsKey);
    LoadCurrentChannel();
    ASSERT_TRUE(WriteChannel(Channel::Stable));
    ASSERT_EQ(layer::CountCalls("RegSetValueExW"), 1);
    const layer::StoredValue stored =
        layer::GetValue(Hklm + ProductClientStateKey, ChannelValueName);
    EXPECT_TRUE(stored.present);
    EXPECT_EQ(stored.type, static_cast<DWORD>(REG_SZ));
    // Stable is stored as an empty string, which is one null unit of two bytes, and not as a
    // deleted value or one without data.
    EXPECT_EQ(stored.data, (std::vector<unsigned char>{0, 0}));
    for (const layer::Call& call : layer::Calls()) {
        if (call.function == "RegCreateKeyExW") {
            EXPECT_EQ(call.access, static_cast<unsigned long>(KEY_WRITE));
        }
    }
}

// A volatile ClientState key would lose the channel at the next start of
// Windows, though Update said it was saved.
// Whether ClientState stood before Update | what the next session reads
TEST_F(ChannelStoreCalls, TheWrittenChannelSurvivesARestart) {
    for (const bool keyExisted : {false, true}) {
        SCOPED_TRACE(keyExisted ? "ClientState was there" : "ClientState made by Update");
        layer::Reset();
        layer::PutKey(Hklm + ProductClientsKey);
        // Both cases matter: an existing key is merely opened by RegCreateKeyExW, while a missing
        // one is made with the options passed, which decide whether it outlasts the restart.
        if (keyExisted) layer::PutKey(Hklm + ProductClientStateKey);
        LoadCurrentChannel();
        ASSERT_TRUE(WriteChannel(Channel::Dev));

        layer::RestartRegistry();
        // Cleared so that the tag checked below must come from the registry and not from what the
        // write left in memory.
        CurrentAp.clear();
        LoadCurrentChannel();
        EXPECT_EQ(CurrentAp, L"2.0-dev");
        EXPECT_TRUE(layer::KeyExists(Hklm + ProductClientStateKey));
    }
}

// What the program passes to the registry beyond the key, the access and
// the data: a plain persistent key, no class, the parent's security, and
// no option or reserved field of any call set.
// function | argument | value passed
TEST_F(ChannelStoreCalls, EveryOtherRegistryArgumentIsTheDefault) {
    layer::PutKey(Hklm + ProductClientsKey);
    // A stored tag and a write after loading bring about a call to each function in the table,
    // which the check for empty calls below requires.
    layer::PutString(Hklm + ProductClientStateKey, ChannelValueName, L"1.1-beta");
    LoadCurrentChannel();
    ASSERT_TRUE(WriteChannel(Channel::Stable));
    struct Expected {
        const char* function;
        const char* argument;
        std::uintptr_t value;
    };
    const Expected expected[] = {
        {"RegOpenKeyExW", "ulOptions", 0},
        {"RegCreateKeyExW", "Reserved", 0},
        {"RegCreateKeyExW", "lpClass", 0},
        {"RegCreateKeyExW", "dwOptions", REG_OPTION_NON_VOLATILE},
        {"RegCreateKeyExW", "lpSecurityAttributes", 0},
        {"RegQueryValueExW", "lpReserved", 0},
        {"RegSetValueExW", "Reserved", 0},
    };
    for (const Expected& e : expected) {
        const std::vector<layer::Call> calls = layer::CallsOf(e.function);
        // Without this, a function that was never called would pass, as the loop below would have
        // nothing to check.
        EXPECT_FALSE(calls.empty()) << e.function << " never called";
        for (const layer::Call& call : calls) {
            // Asserted rather than expected, because at() below throws when the layer has no
            // argument of that name.
            ASSERT_EQ(call.arguments.count(e.argument), 1u) << e.function << " " << e.argument;
            const std::string subject(call.subject.begin(), call.subject.end());
            EXPECT_EQ(call.arguments.at(e.argument), e.value)
                << e.function << " " << e.argument << " of " << subject;
        }
    }
    EXPECT_EQ(layer::KeyClass(Hklm + ProductClientStateKey), L"");
}

}  // namespace
