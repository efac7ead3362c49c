/*
 * Runs LoadCurrentChannel and WriteChannel against a real registry and compares the bytes stored
 * there. A test registers the product under one root or both, stores a tag and loads; loading sets
 * the globals InstallRoot and CurrentAp. WriteChannel then writes under the root that loading
 * found, so the tests load before they write. The fixture resets both globals and removes the
 * product's keys, because either would carry over into the next test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel/channel_store.h"
#include "product_keys.h"
#include "test_platform.h"

namespace {

// The product's own keys, in a registry made for the test run: cleaned
// before and after each test.
class ChannelStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before Clean, which deletes whole trees under both roots. The skip also
        // returns from SetUp at once.
        if (!ProductKeysAreThrowaway()) GTEST_SKIP() << "needs a throwaway registry";
        ResetPlatform();
        Clean();
        InstallRoot = nullptr;
        CurrentAp.clear();
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp has skipped the test, so the check is repeated
        // here; without it a skipped test would still delete the keys of a registry that is not
        // throwaway.
        if (ProductKeysAreThrowaway()) Clean();
    }
    static void Clean() {
        // The results are ignored because a missing tree is the usual case, not an error.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Tarvix");
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Tarvix");
    }
    static void Register(HKEY root) { PutKey(root, ProductClientsKey); }
    // Takes the type and the raw bytes separately, so that a test can store what a well-behaved
    // writer would not: a wrong type, a string without its null, or no data.
    static void StoreAp(HKEY root, DWORD type, const std::vector<unsigned char>& data) {
        PutValue(root, ProductClientStateKey, ChannelValueName, type, data);
    }
    static StoredValue StoredAp(HKEY root) {
        return ReadStored(root, ProductClientStateKey, ChannelValueName);
    }
};

// what is stored in "ap" | CurrentAp after loading | its channel
struct LoadCase {
    const char* what;
    DWORD type;
    std::vector<unsigned char> data;
    std::wstring currentAp;
    Channel channel;
};

// Values that cannot be read as a string load as the empty tag and so count as Stable. The size
// limit is tested from both sides: 1023 units and a null make 2048 bytes and are read whole, while
// 7 + 1100 units and a null make 2216 bytes and read as nothing.
std::vector<LoadCase> LoadCases() {
    return {
        {"empty", REG_SZ, Utf16(L""), L"", Channel::Stable},
        {"no data", REG_SZ, {}, L"", Channel::Stable},
        {"dev", REG_SZ, Utf16(L"2.0-dev"), L"2.0-dev", Channel::Dev},
        {"dev full", REG_SZ, Utf16(L"2.0-dev-full"), L"2.0-dev", Channel::Dev},
        {"beta", REG_SZ, Utf16(L"1.1-beta"), L"1.1-beta", Channel::Beta},
        {"beta full", REG_SZ, Utf16(L"1.1-beta-full"), L"1.1-beta", Channel::Beta},
        {"retired dev", REG_SZ, Utf16(L"1.1-dev"), L"1.1-beta", Channel::Beta},
        {"retired dev full", REG_SZ, Utf16(L"1.1-dev-full"), L"1.1-beta", Channel::Beta},
        {"suffix alone", REG_SZ, Utf16(L"-full"), L"-full", Channel::Unrecognised},
        {"two suffixes", REG_SZ, Utf16(L"1.1-dev-full-full"), L"1.1-dev-full",
         Channel::Unrecognised},
        {"suffix in capitals", REG_SZ, Utf16(L"2.0-dev-FULL"), L"2.0-dev-FULL",
         Channel::Unrecognised},
        {"tag in capitals", REG_SZ, Utf16(L"1.1-DEV"), L"1.1-DEV", Channel::Unrecognised},
        {"trailing blank", REG_SZ, Utf16(L"2.0-dev "), L"2.0-dev ", Channel::Unrecognised},
        {"leading blank", REG_SZ, Utf16(L" 1.1-beta"), L" 1.1-beta", Channel::Unrecognised},
        {"question mark", REG_SZ, Utf16(L"?"), L"?", Channel::Unrecognised},
        {"no null", REG_SZ, Utf16(L"2.0-dev", false), L"2.0-dev", Channel::Dev},
        {"REG_DWORD", REG_DWORD, {0, 0, 0, 0}, L"", Channel::Stable},
        {"REG_MULTI_SZ", REG_MULTI_SZ, Utf16(L"2.0-dev"), L"", Channel::Stable},
        {"over 2048 bytes", REG_SZ, Utf16(L"2.0-dev" + std::wstring(1100, L' ')), L"",
         Channel::Stable},
        {"1023 units", REG_SZ, Utf16(std::wstring(1023, L'x')), std::wstring(1023, L'x'),
         Channel::Unrecognised},
    };
}

TEST_F(ChannelStoreTest, LoadsAndNormalisesTheStoredTag) {
    for (const LoadCase& c : LoadCases()) {
        SCOPED_TRACE(c.what);
        Clean();
        Register(HKEY_CURRENT_USER);
        StoreAp(HKEY_CURRENT_USER, c.type, c.data);
        // CurrentAp still holds the previous row's tag here, so a load that finds no usable string
        // must overwrite it: the REG_DWORD row follows one that left "2.0-dev".
        LoadCurrentChannel();
        EXPECT_EQ(InstallRoot, HKEY_CURRENT_USER);
        EXPECT_EQ(CurrentAp, c.currentAp);
        EXPECT_EQ(ChannelFromAp(CurrentAp), c.channel);
        // Loading writes nothing.
        const StoredValue after = StoredAp(HKEY_CURRENT_USER);
        EXPECT_EQ(after.type, c.type);
        // A stored "2.0-dev-full" keeps its suffix in the registry; only the copy in memory is
        // normalised.
        EXPECT_EQ(after.data, c.data);
    }
}

TEST_F(ChannelStoreTest, AnExpandableTagIsExpandedBeforeItIsNormalised) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"QUOLBE_TEST_CHANNEL", L"1.1-dev"));
    Register(HKEY_LOCAL_MACHINE);
    // Expansion gives "1.1-dev-full", which normalises to "1.1-beta". In the reverse order the
    // suffix would go first and the expansion would leave "1.1-dev", which matches no channel.
    StoreAp(HKEY_LOCAL_MACHINE, REG_EXPAND_SZ, Utf16(L"%QUOLBE_TEST_CHANNEL%-full"));
    LoadCurrentChannel();
    EXPECT_EQ(CurrentAp, L"1.1-beta");
    EXPECT_EQ(ChannelFromAp(CurrentAp), Channel::Beta);
    // The environment belongs to the whole process, so the variable would otherwise remain for
    // later tests.
    SetEnvironmentVariableW(L"QUOLBE_TEST_CHANNEL", nullptr);
}

TEST_F(ChannelStoreTest, WithoutAClientStateKeyTheChannelIsStable) {
    Register(HKEY_LOCAL_MACHINE);
    LoadCurrentChannel();
    EXPECT_EQ(InstallRoot, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(CurrentAp, L"");
    // Loading must not create the key as a side effect of looking for it.
    EXPECT_FALSE(KeyOpens(HKEY_LOCAL_MACHINE, ProductClientStateKey));
}

TEST_F(ChannelStoreTest, RegisteredUnderBothRootsMeansPerMachine) {
    Register(HKEY_LOCAL_MACHINE);
    Register(HKEY_CURRENT_USER);
    // The two roots hold different tags, so the result shows which one was read.
    StoreAp(HKEY_LOCAL_MACHINE, REG_SZ, Utf16(L"2.0-dev"));
    StoreAp(HKEY_CURRENT_USER, REG_SZ, Utf16(L"1.1-beta"));
    LoadCurrentChannel();
    EXPECT_EQ(InstallRoot, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(CurrentAp, L"2.0-dev");

    ASSERT_TRUE(WriteChannel(Channel::Stable));
    EXPECT_EQ(StoredAp(HKEY_LOCAL_MACHINE).data, Utf16(L""));
    EXPECT_EQ(StoredAp(HKEY_CURRENT_USER).data, Utf16(L"1.1-beta"));
}

TEST_F(ChannelStoreTest, APerUserInstallationReadsAndWritesUnderTheUser) {
    Register(HKEY_CURRENT_USER);
    StoreAp(HKEY_CURRENT_USER, REG_SZ, Utf16(L"1.1-beta"));
    LoadCurrentChannel();
    EXPECT_EQ(InstallRoot, HKEY_CURRENT_USER);
    EXPECT_EQ(CurrentAp, L"1.1-beta");

    ASSERT_TRUE(WriteChannel(Channel::Dev));
    EXPECT_EQ(StoredAp(HKEY_CURRENT_USER).data, Utf16(L"2.0-dev"));
    EXPECT_FALSE(KeyOpens(HKEY_LOCAL_MACHINE, ProductClientStateKey));
}

TEST_F(ChannelStoreTest, ClientStateUnderTheOtherRootIsNotRead) {
    Register(HKEY_LOCAL_MACHINE);
    StoreAp(HKEY_CURRENT_USER, REG_SZ, Utf16(L"2.0-dev"));
    LoadCurrentChannel();
    // The registration alone picks the root. The user's "2.0-dev" is no fallback, so the missing
    // machine value reads as Stable.
    EXPECT_EQ(InstallRoot, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(CurrentAp, L"");

    ASSERT_TRUE(WriteChannel(Channel::Beta));
    EXPECT_EQ(StoredAp(HKEY_LOCAL_MACHINE).data, Utf16(L"1.1-beta"));
    EXPECT_EQ(StoredAp(HKEY_CURRENT_USER).data, Utf16(L"2.0-dev"));
}

TEST_F(ChannelStoreTest, NotRegisteredMeansNoRootAndTheUnrecognisedTag) {
    // A ClientState key alone is no registration.
    StoreAp(HKEY_CURRENT_USER, REG_SZ, Utf16(L"2.0-dev"));
    LoadCurrentChannel();
    EXPECT_EQ(InstallRoot, nullptr);
    EXPECT_EQ(CurrentAp, L"?");
    EXPECT_EQ(ChannelFromAp(CurrentAp), Channel::Unrecognised);
    // With no root there is nowhere to write, so each channel is refused, and the checks below
    // show that neither root was changed.
    for (const Channel channel : {Channel::Stable, Channel::Beta, Channel::Dev}) {
        EXPECT_FALSE(WriteChannel(channel));
    }
    EXPECT_EQ(StoredAp(HKEY_CURRENT_USER).data, Utf16(L"2.0-dev"));
    EXPECT_FALSE(KeyOpens(HKEY_LOCAL_MACHINE, ProductClientStateKey));
}

// channel written | bytes stored as REG_SZ
TEST_F(ChannelStoreTest, WritesTheTagWithItsNullAsAString) {
    const struct {
        Channel channel;
        std::vector<unsigned char> data;
    } cases[] = {
        {Channel::Dev, Utf16(L"2.0-dev")},
        {Channel::Beta, Utf16(L"1.1-beta")},
        {Channel::Stable, {0, 0}},
    };
    // Two bytes a unit, with the null counted: (7 + 1) * 2 = 16 for Dev and (8 + 1) * 2 = 18 for
    // Beta. Stable is the null alone.
    EXPECT_EQ(cases[0].data.size(), 16u);
    EXPECT_EQ(cases[1].data.size(), 18u);
    Register(HKEY_LOCAL_MACHINE);
    // Starting from REG_EXPAND_SZ shows that a write replaces the type as well as the data.
    StoreAp(HKEY_LOCAL_MACHINE, REG_EXPAND_SZ, Utf16(L"%X%"));
    LoadCurrentChannel();
    const std::wstring loaded = CurrentAp;
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(ApValueOf(c.channel)));
        ASSERT_TRUE(WriteChannel(c.channel));
        const StoredValue stored = StoredAp(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(stored.present);
        EXPECT_EQ(stored.type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(stored.data, c.data);
        EXPECT_EQ(CurrentAp, loaded);  // the process keeps what it read
        EXPECT_EQ(InstallRoot, HKEY_LOCAL_MACHINE);
    }
}

TEST_F(ChannelStoreTest, WritingCreatesTheClientStateKeyAndKeepsEverythingElse) {
    Register(HKEY_CURRENT_USER);
    // This value sits in the registration key, which a write of the channel must leave alone.
    PutValue(HKEY_CURRENT_USER, ProductClientsKey, L"pv", REG_SZ, Utf16(L"3.4.5"));
    LoadCurrentChannel();
    ASSERT_TRUE(WriteChannel(Channel::Dev));
    EXPECT_EQ(StoredAp(HKEY_CURRENT_USER).data, Utf16(L"2.0-dev"));

    // The first write had to create the key; the second meets an existing one with a neighbouring
    // value, which must survive.
    PutValue(HKEY_CURRENT_USER, ProductClientStateKey, L"other", REG_BINARY, {1, 2, 3});
    ASSERT_TRUE(WriteChannel(Channel::Beta));
    EXPECT_EQ(ReadStored(HKEY_CURRENT_USER, ProductClientStateKey, L"other").data,
              (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_EQ(ReadStored(HKEY_CURRENT_USER, ProductClientsKey, L"pv").data, Utf16(L"3.4.5"));
}

}  // namespace
