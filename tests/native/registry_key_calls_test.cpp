// The platform calls RegistryKey makes, as the Win32 layer records them.

#include <gtest/gtest.h>
#include <win32_layer.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "channel/registry_key.h"

namespace {

// Each test starts from a reset layer in which the current user has key A with the string value
// "s", and key B with no value put in it. Software\Missing is not put there, so opening it fails
// without a failure having to be armed.
class RegistryKeyCalls : public ::testing::Test {
protected:
    void SetUp() override {
        layer::Reset();
        layer::PutString(L"HKCU\\Software\\A", L"s", L"text");
        layer::PutKey(L"HKCU\\Software\\B");
    }
};

TEST_F(RegistryKeyCalls, ReadsOnAnEmptyHolderMakeNoCall) {
    RegistryKey key;
    EXPECT_FALSE(key.Open(HKEY_CURRENT_USER, L"Software\\Missing", KEY_READ));
    // The failed Open reaches the platform and is recorded too, so the count is taken after it.
    // From here on the holder is empty, and neither read may add a call.
    const std::size_t before = layer::Calls().size();
    std::wstring text;
    std::uint32_t number;
    EXPECT_FALSE(key.ReadStringValue(L"s", text));
    EXPECT_FALSE(key.ReadDwordValue(L"s", number));
    EXPECT_EQ(layer::Calls().size(), before);
    EXPECT_EQ(layer::OpenKeyCount(), 0);
}

TEST_F(RegistryKeyCalls, OpenClosesTheHeldKeyFirstEvenWhenTheNewOpenFails) {
    RegistryKey key;
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, L"Software\\A", KEY_READ));
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, L"Software\\B", KEY_READ));
    EXPECT_EQ(layer::OpenKeyCount(), 1);
    EXPECT_FALSE(key.Open(HKEY_CURRENT_USER, L"Software\\Missing", KEY_READ));
    EXPECT_EQ(layer::OpenKeyCount(), 0);
    EXPECT_EQ(key.Handle(), nullptr);
    // The second Open closes A before it opens B, and the third closes B before its own open
    // fails. No RegCloseKey follows the last call, because the failed open left nothing to hold.
    EXPECT_EQ(layer::CallNames(),
              (std::vector<std::string>{"RegOpenKeyExW", "RegCloseKey", "RegOpenKeyExW",
                                        "RegCloseKey", "RegOpenKeyExW"}));
}

TEST_F(RegistryKeyCalls, CreateAfterOpenClosesTheOpenedKey) {
    RegistryKey key;
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, L"Software\\A", KEY_READ));
    // Armed only after the Open, so that the holder really has A when Create fails; the count of
    // zero then shows that A was closed all the same.
    layer::Fail("RegCreateKeyExW");
    EXPECT_FALSE(key.Create(HKEY_CURRENT_USER, L"Software\\C", KEY_WRITE));
    EXPECT_EQ(layer::OpenKeyCount(), 0);
    EXPECT_EQ(key.Handle(), nullptr);
}

TEST_F(RegistryKeyCalls, CloseClosesOnceAndDestructionCloses) {
    {
        RegistryKey key;
        key.Close();
        EXPECT_EQ(layer::CountCalls("RegCloseKey"), 0);
        ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, L"Software\\A", KEY_READ));
        key.Close();
        // This Close finds the holder already empty, so the count stays at 1. Closing a handle
        // value twice could hit another key that has been given the same value since.
        key.Close();
        EXPECT_EQ(layer::CountCalls("RegCloseKey"), 1);
        // Left open on purpose: the end of the block destroys the holder, which accounts for the
        // second RegCloseKey.
        ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, L"Software\\C\\D", KEY_WRITE));
    }
    EXPECT_EQ(layer::CountCalls("RegCloseKey"), 2);
    EXPECT_EQ(layer::OpenKeyCount(), 0);
}

TEST_F(RegistryKeyCalls, PassesTheAccessItIsGivenAndNoViewFlag) {
    RegistryKey key;
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, L"Software\\A", KEY_READ));
    ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, L"Software\\A", KEY_WRITE));
    // KEY_READ is 0x20000 + 0x10 + 0x8 + 0x1 = 0x20019, and KEY_WRITE is 0x20000 + 0x4 + 0x2 =
    // 0x20006; a registry view flag (0x100 or 0x200) would change these numbers. Create is call 2,
    // because call 1 is the RegCloseKey of the key that Open held.
    EXPECT_EQ(layer::Calls()[0].access, 0x20019u);
    EXPECT_EQ(layer::Calls()[2].access, 0x20006u);
}

TEST_F(RegistryKeyCalls, AFailedExpansionReadsAsNothing) {
    layer::PutString(L"HKCU\\Software\\A", L"e", L"%X%", REG_EXPAND_SZ);
    layer::Fail("ExpandEnvironmentStringsW");
    RegistryKey key;
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, L"Software\\A", KEY_READ));
    std::wstring text = L"poison";
    EXPECT_FALSE(key.ReadStringValue(L"e", text));
    EXPECT_EQ(text, L"poison");
    EXPECT_EQ(layer::CountCalls("ExpandEnvironmentStringsW"), 1);
}

TEST_F(RegistryKeyCalls, AFailingQueryReadsAsNothing) {
    layer::Fail("RegQueryValueExW");
    RegistryKey key;
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, L"Software\\A", KEY_READ));
    std::wstring text = L"poison";
    std::uint32_t number = 9;
    EXPECT_FALSE(key.ReadStringValue(L"s", text));
    EXPECT_FALSE(key.ReadDwordValue(L"s", number));
    EXPECT_EQ(text, L"poison");
    EXPECT_EQ(number, 9u);
}

// The layer's registry across a restart of the system, as the channel's
// own restart test relies on it.
// options of the new key | whether it is there after the restart
TEST_F(RegistryKeyCalls, ARestartKeepsOnlyTheKeysThatAreNotVolatile) {
    const std::pair<DWORD, bool> cases[] = {
        {REG_OPTION_NON_VOLATILE, true},
        {REG_OPTION_VOLATILE, false},
    };
    for (const auto& [options, kept] : cases) {
        SCOPED_TRACE(options);
        // Without this the second row would find the non-volatile key that the first row left
        // behind, and the disposition would not be REG_CREATED_NEW_KEY.
        layer::Reset();
        layer::PutKey(L"HKCU\\Software");
        HKEY key = nullptr;
        DWORD disposition = 0;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\New\\Leaf", 0, nullptr, options,
                                  KEY_WRITE, nullptr, &key, &disposition),
                  ERROR_SUCCESS);
        EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
        layer::RestartRegistry();
        EXPECT_EQ(layer::OpenKeyCount(), 0);  // the session's handles went with it
        EXPECT_EQ(layer::KeyExists(L"HKCU\\Software\\New\\Leaf"), kept);
        EXPECT_EQ(layer::KeyExists(L"HKCU\\Software\\New"), kept);  // made by the same call
        EXPECT_TRUE(layer::KeyExists(L"HKCU\\Software"));
    }
}

TEST_F(RegistryKeyCalls, AKeyUnderAVolatileOneMustBeVolatileToo) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Gone", 0, nullptr,
                              REG_OPTION_VOLATILE, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Closing the handle does not remove a volatile key, which lives until the restart, so the
    // next call still meets a volatile parent.
    RegCloseKey(key);
    // Cleared so that the check for null below speaks of the failing call and not of the handle
    // just closed.
    key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Gone\\Kept", 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_CHILD_MUST_BE_VOLATILE);
    EXPECT_EQ(key, nullptr);
    EXPECT_FALSE(layer::KeyExists(L"HKCU\\Software\\Gone\\Kept"));
}

}  // namespace
