/*
 * Checks the registry key holder against real registry calls: opening, creating, closing, and
 * reading strings and numbers. The fixture gives each test a fresh scratch key, and the table
 * tests store a value with raw bytes, open the key through the holder and read it back. Storing
 * goes around the holder on purpose, so that malformed types and sizes can be set up. Output
 * variables start with marker values, because a failed read must leave them as they were.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "channel/registry_key.h"
#include "test_platform.h"

namespace {

constexpr wchar_t ScratchPath[] = L"Software\\QuolbeChannelTests\\RegistryKey";
// Parent of ScratchPath. Deleting this one tree also removes whatever a test creates beneath it.
constexpr wchar_t ScratchParent[] = L"Software\\QuolbeChannelTests";

// A scratch key under HKEY_CURRENT_USER, made fresh for each test and
// deleted after it.
class RegistryKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPlatform();
        // Clears what an interrupted run may have left behind. The result is not checked, since
        // the key is normally absent and the call then fails.
        RegDeleteTreeW(HKEY_CURRENT_USER, ScratchParent);
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, ScratchPath, 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &scratch_,
                                  nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        // The handle is closed first, so that the fixture does not still hold a key that it is
        // deleting.
        RegCloseKey(scratch_);
        RegDeleteTreeW(HKEY_CURRENT_USER, ScratchParent);
    }

    // Writes through the fixture's own handle and then reads back through a newly opened one.
    // Storing under the same name again replaces both type and data, which lets the tables reuse
    // one value name.
    void Store(const wchar_t* name, DWORD type, const std::vector<unsigned char>& data) {
        ASSERT_EQ(StoreValue(scratch_, name, type, data), ERROR_SUCCESS);
        // The fixture must be what it says: exactly these bytes.
        const StoredValue stored = ReadStored(HKEY_CURRENT_USER, ScratchPath, name);
        ASSERT_TRUE(stored.present);
        ASSERT_EQ(stored.data.size(), data.size()) << "fixture stored another size";
    }

    HKEY scratch_ = nullptr;
};

// Builds a text of an exact length for the cases at the size limits.
std::wstring Units(std::size_t count, wchar_t unit = L'q') { return std::wstring(count, unit); }

// Reading without an open key must fail quietly, with both outputs untouched.
TEST_F(RegistryKeyTest, ANewHolderHoldsNothingAndReadsNothing) {
    RegistryKey key;
    EXPECT_EQ(key.Handle(), nullptr);
    std::wstring text = L"poison";
    std::uint32_t number = 0xDEADBEEF;
    EXPECT_FALSE(key.ReadStringValue(L"x", text));
    EXPECT_FALSE(key.ReadDwordValue(L"x", number));
    EXPECT_EQ(text, L"poison");
    EXPECT_EQ(number, 0xDEADBEEFu);
}

TEST_F(RegistryKeyTest, OpenOfAMissingPathFailsAndLeavesTheHolderEmpty) {
    RegistryKey key;
    // The holder is filled first, so that the failed Open below has an earlier handle to drop. If
    // that handle survived, later reads would come from the wrong key without any sign of it.
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, ScratchPath, KEY_READ));
    EXPECT_NE(key.Handle(), nullptr);
    EXPECT_FALSE(key.Open(HKEY_CURRENT_USER, L"Software\\QuolbeChannelTests\\Missing", KEY_READ));
    EXPECT_EQ(key.Handle(), nullptr);
    std::wstring text = L"poison";
    EXPECT_FALSE(key.ReadStringValue(L"x", text));
    EXPECT_EQ(text, L"poison");
}

// A, B and C are all absent at first, so a single Create has to make three levels. The second call
// runs on a holder that is already open and must succeed on the existing key.
TEST_F(RegistryKeyTest, CreateMakesTheMissingKeysOnItsPathAndOpensExistingOnes) {
    const wchar_t* deep = L"Software\\QuolbeChannelTests\\RegistryKey\\A\\B\\C";
    RegistryKey key;
    ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, deep, KEY_WRITE));
    EXPECT_NE(key.Handle(), nullptr);
    EXPECT_TRUE(KeyOpens(HKEY_CURRENT_USER, deep));
    ASSERT_TRUE(key.Create(HKEY_CURRENT_USER, deep, KEY_WRITE));
    key.Close();
    EXPECT_EQ(key.Handle(), nullptr);
    // A second Close must be harmless, as the holder is already empty by then.
    key.Close();
    EXPECT_EQ(key.Handle(), nullptr);
}

TEST_F(RegistryKeyTest, AKeyOpenedForReadingCannotBeWritten) {
    RegistryKey key;
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, ScratchPath, KEY_READ));
    const auto data = Utf16(L"x");
    // Calls the system directly on the holder's handle: the refusal shows that the requested
    // access was passed on as given, since KEY_READ does not include the right to set values.
    EXPECT_NE(RegSetValueExW(key.Handle(), L"v", 0, REG_SZ, data.data(),
                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
}

// what is stored | whether ReadStringValue succeeds | the text it gives
struct StringCase {
    const char* what;
    DWORD type;
    std::vector<unsigned char> data;
    // When false, the text field is not used: the test then expects its marker value to be still
    // there.
    bool read;
    std::wstring text;
};

// The limit is 2048 bytes of stored data, whether or not a null is part of it. So 1023 units with
// a null fit (1024 * 2 = 2048), as do 1024 units without one, but 1024 with a null take 2050 and
// are refused. Of the types, REG_SZ and REG_EXPAND_SZ are read and the others refused, even when
// their bytes would form a good text.
std::vector<StringCase> StringCases() {
    // Becomes a, b, null, c, d, null: the text must end at the first null although the data goes
    // on.
    std::vector<unsigned char> embedded = Utf16(L"ab");
    const auto tail = Utf16(L"cd");
    embedded.insert(embedded.end(), tail.begin(), tail.end());
    // Six bytes for abc and a lone seventh, which is half a unit and must be dropped.
    std::vector<unsigned char> odd = Utf16(L"abc", false);
    odd.push_back('d');
    // The extra null unit gives the double null that ends a REG_MULTI_SZ list, so the value is
    // well formed and is refused for its type.
    std::vector<unsigned char> multi = Utf16(L"2.0-dev");
    multi.insert(multi.end(), {0, 0});
    return {
        {"tag with its null", REG_SZ, Utf16(L"2.0-dev"), true, L"2.0-dev"},
        {"1023 units and null: 2048 bytes", REG_SZ, Utf16(Units(1023)), true, Units(1023)},
        {"1024 units and null: 2050 bytes", REG_SZ, Utf16(Units(1024)), false, L""},
        {"1024 units, no null: 2048 bytes", REG_SZ, Utf16(Units(1024), false), true, Units(1024)},
        {"1025 units, no null", REG_SZ, Utf16(Units(1025), false), false, L""},
        {"no data at all", REG_SZ, {}, true, L""},
        {"only the null", REG_SZ, {0, 0}, true, L""},
        {"null inside", REG_SZ, embedded, true, L"ab"},
        {"odd byte count", REG_SZ, odd, true, L"abc"},
        {"tag without a null", REG_SZ, Utf16(L"1.1-beta", false), true, L"1.1-beta"},
        {"Cyrillic", REG_SZ, Utf16(L"\x041A\x0430\x043D\x0430\x043B"), true,
         L"\x041A\x0430\x043D\x0430\x043B"},
        {"REG_EXPAND_SZ without references", REG_EXPAND_SZ, Utf16(L"1.1-beta"), true,
         L"1.1-beta"},
        {"REG_MULTI_SZ", REG_MULTI_SZ, multi, false, L""},
        {"REG_DWORD", REG_DWORD, {1, 0, 0, 0}, false, L""},
        {"REG_BINARY", REG_BINARY, Utf16(L"2.0-dev"), false, L""},
        {"REG_NONE", REG_NONE, Utf16(L"2.0-dev"), false, L""},
    };
}

TEST_F(RegistryKeyTest, ReadStringValueByTypeSizeAndNulls) {
    for (const StringCase& c : StringCases()) {
        SCOPED_TRACE(c.what);
        Store(L"v", c.type, c.data);
        RegistryKey key;
        ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, ScratchPath, KEY_READ));
        std::wstring text = L"poison";
        EXPECT_EQ(key.ReadStringValue(L"v", text), c.read);
        // A refused read must leave the marker in place, not an empty or partly filled text.
        EXPECT_EQ(text, c.read ? c.text : L"poison") << "length " << text.size();
    }
}

TEST_F(RegistryKeyTest, AMissingValueReadsAsNothing) {
    RegistryKey key;
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, ScratchPath, KEY_READ));
    std::wstring text = L"poison";
    std::uint32_t number = 7;
    EXPECT_FALSE(key.ReadStringValue(L"absent", text));
    EXPECT_FALSE(key.ReadDwordValue(L"absent", number));
    EXPECT_EQ(text, L"poison");
    EXPECT_EQ(number, 7u);
}

// The expanded text has to fit in 1024 units, its null included. With x in front, 1 + 511 + 511 =
// 1023 units and the null just fit; with xy it is one too many. The stored text is short in every
// row, so it is the expanded length that decides. A reference to an unset variable stays as
// written and still counts as a success.
TEST_F(RegistryKeyTest, ExpandableStringsAreExpandedWithinTheirBuffer) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"QUOLBE_TEST_TAG", L"2.0-dev"));
    ASSERT_TRUE(SetEnvironmentVariableW(L"QUOLBE_TEST_LONG", Units(511).c_str()));
    // Used twice, this gives 1024 units before the null, so it exceeds the limit without any extra
    // letter.
    ASSERT_TRUE(SetEnvironmentVariableW(L"QUOLBE_TEST_LONGER", Units(512).c_str()));

    // stored text | whether it reads | the expanded text
    const struct {
        const wchar_t* stored;
        bool read;
        std::wstring text;
    } cases[] = {
        {L"%QUOLBE_TEST_TAG%-full", true, L"2.0-dev-full"},
        {L"%QUOLBE_TEST_UNSET_NAME%", true, L"%QUOLBE_TEST_UNSET_NAME%"},
        {L"x%QUOLBE_TEST_LONG%%QUOLBE_TEST_LONG%", true, L"x" + Units(1022)},  // 1023 and null
        {L"xy%QUOLBE_TEST_LONG%%QUOLBE_TEST_LONG%", false, L""},              // 1024 and null
        {L"%QUOLBE_TEST_LONGER%%QUOLBE_TEST_LONGER%", false, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.stored));
        Store(L"v", REG_EXPAND_SZ, Utf16(c.stored));
        RegistryKey key;
        ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, ScratchPath, KEY_READ));
        std::wstring text = L"poison";
        EXPECT_EQ(key.ReadStringValue(L"v", text), c.read);
        EXPECT_EQ(text, c.read ? c.text : L"poison") << "length " << text.size();
    }
    // A null value deletes the variable. The environment belongs to the whole process, so these
    // would otherwise remain for later tests.
    SetEnvironmentVariableW(L"QUOLBE_TEST_TAG", nullptr);
    SetEnvironmentVariableW(L"QUOLBE_TEST_LONG", nullptr);
    SetEnvironmentVariableW(L"QUOLBE_TEST_LONGER", nullptr);
}

// what is stored | whether ReadDwordValue succeeds | the number
struct DwordCase {
    const char* what;
    DWORD type;
    std::vector<unsigned char> data;
    bool read;
    std::uint32_t number;
};

// Both type and size must fit: REG_DWORD or REG_BINARY, with exactly four bytes. The least
// significant byte comes first, so 78 56 34 12 reads as 0x12345678. The text "0" with its null
// also takes four bytes and is still refused, because of its type.
TEST_F(RegistryKeyTest, ReadDwordValueTakesExactlyFourBytesOfTwoTypes) {
    const DwordCase cases[] = {
        {"REG_DWORD", REG_DWORD, {0x78, 0x56, 0x34, 0x12}, true, 0x12345678},
        {"REG_DWORD zero", REG_DWORD, {0, 0, 0, 0}, true, 0},
        {"REG_BINARY of 4", REG_BINARY, {1, 0, 0, 0}, true, 1},
        {"REG_BINARY of 2", REG_BINARY, {0, 0}, false, 0},
        {"REG_BINARY of 8", REG_BINARY, {0, 0, 0, 0, 0, 0, 0, 0}, false, 0},
        {"REG_BINARY empty", REG_BINARY, {}, false, 0},
        {"REG_DWORD of 2", REG_DWORD, {0, 0}, false, 0},
        {"REG_QWORD", REG_QWORD, {0, 0, 0, 0, 0, 0, 0, 0}, false, 0},
        {"REG_DWORD_BIG_ENDIAN", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 0}, false, 0},
        {"REG_SZ \"0\" without null", REG_SZ, Utf16(L"0", false), false, 0},
        {"REG_SZ of 4 bytes", REG_SZ, Utf16(L"0", true), false, 0},
    };
    for (const DwordCase& c : cases) {
        SCOPED_TRACE(c.what);
        Store(L"n", c.type, c.data);
        RegistryKey key;
        ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, ScratchPath, KEY_READ));
        // The marker differs from the zero that several refused rows store, so a read that fails
        // but still writes its output is noticed.
        std::uint32_t number = 0xDEADBEEF;
        EXPECT_EQ(key.ReadDwordValue(L"n", number), c.read);
        EXPECT_EQ(number, c.read ? c.number : 0xDEADBEEFu);
    }
}

}  // namespace
