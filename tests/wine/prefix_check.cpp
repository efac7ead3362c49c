// Every test program run under Wine first checks that it runs in the kind of
// prefix ctest meant: natively in the 32-bit one, under WoW64 in the 64-bit
// one. A run that fell back to the other kind would otherwise pass for it.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

class PrefixCheck : public ::testing::Environment {
public:
    void SetUp() override {
        const char* arch = std::getenv("QUOLBE_WINE_ARCH");
        ASSERT_NE(arch, nullptr) << "QUOLBE_WINE_ARCH names the prefix: win32 or win64";
        const std::string expected = arch;
        ASSERT_TRUE(expected == "win32" || expected == "win64") << "QUOLBE_WINE_ARCH=" << arch;
        BOOL wow64 = FALSE;
        ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64)) << GetLastError();
        EXPECT_EQ(wow64 != FALSE, expected == "win64")
            << "QUOLBE_WINE_ARCH=" << arch << ", IsWow64Process gives " << wow64;
    }
};

[[maybe_unused]] ::testing::Environment* const Registered =
    ::testing::AddGlobalTestEnvironment(new PrefixCheck);

}  // namespace
