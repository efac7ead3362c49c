// The start-up sequence as a whole, from the command line to the exit code.

#include <gtest/gtest.h>
#include <win32_layer.h>

#include "channel/channel_store.h"
#include "channel/shared_constants.h"
#include "resources/resource.h"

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

namespace {

const std::wstring MachineClients = std::wstring(L"HKLM\\") + ClientsKeyPath;
const std::wstring MachineState = std::wstring(L"HKLM\\") + ClientStateKeyPath;
const std::wstring PolicyKey =
    L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

class ElevationChain : public Startup {
protected:
    void SetUp() override {
        Startup::SetUp();
        layer::PutKey(MachineClients);
        layer::PutString(MachineState, ApValueName, L"1.1-beta");
        layer::PutValue(PolicyKey, L"EnableLUA", REG_DWORD, {1, 0, 0, 0});
        layer::SetModulePath(L"C:\\Program Files\\Tarvix\\quolbe.exe");
        layer::DefineDialogTemplate(IDD_CHANNEL_DIALOG,
                                    {IDOK, IDCANCEL, IDC_STATUS_TEXT, IDC_RADIO_STABLE,
                                     IDC_RADIO_BETA, IDC_RADIO_DEV, IDC_LOGO, IDC_NOTE_TEXT},
                                    {IDC_RADIO_STABLE, IDC_RADIO_BETA, IDC_RADIO_DEV});
    }
};

TEST_F(ElevationChain, AGateThatEndsStartUpShowsNoWindow) {
    layer::SetTokenElevationType(TokenElevationTypeLimited);
    layer::SetCommandLine(L"\"C:\\Program Files\\Tarvix\\quolbe.exe\"  --elevation-attempt");
    EXPECT_EQ(layer::RunEntry(), 1);
    EXPECT_FALSE(layer::WasCalled("LoadIconW"));
    EXPECT_FALSE(layer::WasCalled("DialogBoxParamW"));
    EXPECT_TRUE(layer::ShellExecutions().empty());
    ASSERT_EQ(layer::MessageBoxes().size(), 1u);
    EXPECT_EQ(layer::MessageBoxes()[0].text, L"Second elevation attempted");
}

TEST_F(ElevationChain, ALimitedProcessHandsOverToOneElevatedCopy) {
    // The first process: limited, per-machine, with arguments of its own.
    layer::SetTokenElevationType(TokenElevationTypeLimited);
    layer::SetCommandLine(L"\"C:\\Program Files\\Tarvix\\quolbe.exe\" /quiet \"a b\"");
    EXPECT_EQ(layer::RunEntry(), 1);
    EXPECT_FALSE(layer::WasCalled("DialogBoxParamW"));
    EXPECT_TRUE(layer::MessageBoxes().empty());
    ASSERT_EQ(layer::ShellExecutions().size(), 1u);
    const layer::ShellExecution relaunch = layer::ShellExecutions()[0];
    EXPECT_EQ(relaunch.verb, L"runas");
    EXPECT_EQ(relaunch.parameters, L"--elevation-attempt");

    // The copy the consent prompt raised: a full token, the switch as its
    // whole argument text. It opens the dialog and writes per machine.
    SetUp();
    layer::SetTokenElevationType(TokenElevationTypeFull);
    layer::SetCommandLine(L"\"" + relaunch.file + L"\" " + relaunch.parameters);
    layer::SetUser([](HWND dialog) {
        layer::Click(dialog, IDC_RADIO_DEV);
        layer::Click(dialog, IDOK);
        layer::Click(dialog, IDCANCEL);
    });
    EXPECT_EQ(layer::RunEntry(), 1);
    EXPECT_TRUE(layer::ShellExecutions().empty());
    ASSERT_EQ(layer::MessageBoxes().size(), 1u);
    EXPECT_EQ(layer::MessageBoxes()[0].caption, L"Changes were saved");
    EXPECT_EQ(layer::GetValue(MachineState, ApValueName).data.size(), 16u);
    EXPECT_EQ(layer::OpenKeyCount(), 0);
}

// Wine never gives a default token; only the layer shows this road.
TEST_F(ElevationChain, TheBuiltInAdministratorWritesPerMachineWithoutARelaunch) {
    layer::SetTokenElevationType(TokenElevationTypeDefault);
    layer::SetTokenIsElevated(true);
    layer::SetUser([](HWND dialog) {
        layer::Click(dialog, IDC_RADIO_DEV);
        layer::Click(dialog, IDOK);
        layer::Click(dialog, IDCANCEL);
    });
    EXPECT_EQ(layer::RunEntry(), 1);
    EXPECT_TRUE(layer::ShellExecutions().empty());
    ASSERT_EQ(layer::MessageBoxes().size(), 1u);
    EXPECT_EQ(layer::MessageBoxes()[0].caption, L"Changes were saved");
    EXPECT_EQ(layer::GetValue(MachineState, ApValueName).data.size(), 16u);
}

TEST_F(ElevationChain, AStandardUsersDefaultTokenStillRelaunchesOnce) {
    layer::SetTokenElevationType(TokenElevationTypeDefault);
    layer::SetTokenIsElevated(false);
    EXPECT_EQ(layer::RunEntry(), 1);
    EXPECT_FALSE(layer::WasCalled("DialogBoxParamW"));
    ASSERT_EQ(layer::ShellExecutions().size(), 1u);
    EXPECT_EQ(layer::ShellExecutions()[0].verb, L"runas");
    EXPECT_TRUE(layer::MessageBoxes().empty());
}

TEST_F(ElevationChain, ASuccessfulChangeThenCloseEndsWithOne) {
    layer::SetUser([](HWND dialog) {
        layer::Click(dialog, IDC_RADIO_STABLE);
        layer::Click(dialog, IDOK);
        layer::Click(dialog, IDCANCEL);
    });
    EXPECT_EQ(layer::RunEntry(), 1);
    EXPECT_EQ(layer::GetValue(MachineState, ApValueName).data,
              (std::vector<unsigned char>{0, 0}));
}

}  // namespace
