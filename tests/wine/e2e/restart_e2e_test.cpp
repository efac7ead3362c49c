// A channel written where the product's ClientState key did not exist
// survives a restart of the registry: Wine's server, which holds the registry
// and writes it to the prefix's files, is ended from outside Wine between
// the two cases (wineserver -k, then -w) and started again. A key created
// volatile would be gone, and the utility would show Stable.
//
// The cases run only on request, in this order, as the tests
// registry_restart_write, registry_restart (the restart) and
// registry_restart_read.

#include "e2e/e2e_fixture.h"

namespace {

constexpr wchar_t ClientState[] =
    L"Software\\Tarvix\\Update\\ClientState\\{5C1F0B72-3E9A-4A07-B2D4-71E6C0F38D5B}";
// A key that only this session of the registry holds: gone after a restart.
constexpr wchar_t SessionMarker[] = L"Software\\Tarvix Restart Probe";

// The product's keys outlast each case: the restart comes between them.
class AcrossARestart : public EndToEnd {
protected:
    void SetUp() override { ResetPrefix(); }
    void TearDown() override {}
};

TEST_F(AcrossARestart, DISABLED_UpdateCreatesTheClientStateKey) {
    RemoveProductKeys();
    SetEnableLua(1);
    RegisterProductWithoutClientState(HKEY_LOCAL_MACHINE);
    ASSERT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ClientState, KEY_WOW64_32KEY));
    HKEY marker = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, SessionMarker, 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_READ, nullptr, &marker, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(marker);

    UtilityProcess utility = StartUtility(L"");
    ASSERT_TRUE(utility.Started());
    EXPECT_EQ(ChangeChannelThenClose(utility, IDC_RADIO_DEV).caption, L"Changes were saved");
    EXPECT_EQ(ReadTree(HKEY_LOCAL_MACHINE, ClientState),
              (RegistryTree{{L"ap", RegistryValue{REG_SZ, StringData(L"2.0-dev")}}}));
}

TEST_F(AcrossARestart, DISABLED_TheWrittenChannelIsReadBackAfterTheRegistryRestarted) {
    ASSERT_FALSE(KeyExists(HKEY_CURRENT_USER, SessionMarker, 0))
        << "the registry has not restarted since the write";
    EXPECT_EQ(ReadTree(HKEY_LOCAL_MACHINE, ClientState),
              (RegistryTree{{L"ap", RegistryValue{REG_SZ, StringData(L"2.0-dev")}}}));

    UtilityProcess utility = StartUtility(L"");
    ASSERT_TRUE(utility.Started());
    HWND dialog = WaitForChannelDialog(utility.Id());
    ASSERT_NE(dialog, nullptr);
    for (const int id : {IDC_RADIO_STABLE, IDC_RADIO_BETA, IDC_RADIO_DEV}) {
        EXPECT_EQ(IsChecked(dialog, id), id == IDC_RADIO_DEV) << "radio " << id;
    }
    EXPECT_EQ(TextOf(GetDlgItem(dialog, IDC_STATUS_TEXT)),
              L"You are currently on the Dev channel" + StatusClosing);
    Click(dialog, IDCANCEL);
    EXPECT_EQ(utility.WaitForExit(), 1u);
    RemoveProductKeys();
}

}  // namespace
