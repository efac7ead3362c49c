// The utility under WoW64, as on 64-bit Windows. A 32-bit program sees the
// 32-bit view of HKEY_LOCAL_MACHINE\Software, which the 64-bit view shows as
// Software\Wow6432Node; the product's 32-bit updater keeps its keys there.

#include "e2e/e2e_fixture.h"

namespace {

constexpr wchar_t Wow6432NodeTarvix[] = L"Software\\Wow6432Node\\Tarvix";
constexpr wchar_t ApUnderTarvix[] =
    L"Update\\ClientState\\{5C1F0B72-3E9A-4A07-B2D4-71E6C0F38D5B}\\ap";

bool RunsUnderWow64() {
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

TEST_F(EndToEndRoad, APerMachineUpdateLandsWhereThe32BitUpdaterReadsIt) {
    if (!RunsUnderWow64()) {
        GTEST_SKIP() << "32-bit Windows has one view of the registry; the 64-bit prefix "
                        "runs this test";
    }
    RegisterProduct(HKEY_LOCAL_MACHINE, L"1.1-beta");
    RegistryTree expected = ReadTree(HKEY_LOCAL_MACHINE, Wow6432NodeTarvix, KEY_WOW64_64KEY);
    ASSERT_EQ(expected, ReadTree(HKEY_LOCAL_MACHINE, L"Software\\Tarvix", KEY_WOW64_32KEY))
        << "the 64-bit view shows the 32-bit view's keys under Wow6432Node";
    ASSERT_EQ(expected[ApUnderTarvix], (RegistryValue{REG_SZ, StringData(L"1.1-beta")}));

    UtilityProcess utility = StartUtility(L"");
    EXPECT_EQ(ChangeChannelThenClose(utility, IDC_RADIO_DEV).caption, L"Changes were saved");

    // The one value changed, read back through the 64-bit view; nothing else
    // under Wow6432Node did.
    expected[ApUnderTarvix] = RegistryValue{REG_SZ, StringData(L"2.0-dev")};
    EXPECT_EQ(ReadTree(HKEY_LOCAL_MACHINE, Wow6432NodeTarvix, KEY_WOW64_64KEY), expected);
    // Nothing in the 64-bit view's own Software, nor under the user.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"Software\\Tarvix", KEY_WOW64_64KEY));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"Software\\Tarvix", KEY_WOW64_64KEY));
}

}  // namespace
