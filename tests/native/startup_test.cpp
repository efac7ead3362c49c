// The start-up sequence as a whole, from the command line to the exit code.

#include <gtest/gtest.h>
#include <win32_layer.h>

#include "channel/channel_store.h"
#include "tests/portable/product_keys.h"
#include "resources/resource.h"
#include "tests/native/channel_dialog_template.h"

#include <string>
#include <vector>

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
    layer::PutKey(std::wstring(L"HKCU\\") + ProductClientsKey);
    layer::PutString(std::wstring(L"HKCU\\") + ProductClientStateKey, ChannelValueName, L"1.1-dev");
    EXPECT_EQ(layer::RunEntry(), 1);
    EXPECT_EQ(InstallRoot, HKEY_CURRENT_USER);
    EXPECT_EQ(CurrentAp, L"1.1-beta");
    EXPECT_EQ(layer::CallNames().front(), "GetCommandLineW");  // the C runtime's
    // The program's own first step limits the DLL search; loading follows.
    const std::vector<std::string> names = layer::CallNames();
    ASSERT_GE(names.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(names.begin() + 1, names.begin() + 5),
              (std::vector<std::string>{"GetModuleHandleW", "GetProcAddress",
                                        "SetDefaultDllDirectories", "RegOpenKeyExW"}));
    EXPECT_EQ(layer::Calls()[1].subject, L"kernel32.dll");
    EXPECT_EQ(layer::Calls()[2].subject, L"SetDefaultDllDirectories");
    EXPECT_EQ(layer::DefaultDllDirectories(), static_cast<DWORD>(LOAD_LIBRARY_SEARCH_SYSTEM32));
    EXPECT_EQ(layer::OpenKeyCount(), 0);
}

TEST_F(Startup, NotRegisteredStillEndsWithOne) {
    EXPECT_EQ(layer::RunEntry(), 1);
    EXPECT_EQ(InstallRoot, nullptr);
    EXPECT_EQ(CurrentAp, L"?");
}

// The C runtime always hands wWinMain a text, empty when there are no
// arguments; a null one reads as empty all the same: a limited process of a
// per-machine installation, with no switch, relaunches itself once.
TEST_F(Startup, ANullArgumentTextReadsAsEmpty) {
    layer::PutKey(std::wstring(L"HKLM\\") + ProductClientsKey);
    layer::PutValue(L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
                    L"EnableLUA", REG_DWORD, {1, 0, 0, 0});
    layer::SetTokenElevationType(TokenElevationTypeLimited);
    layer::SetModulePath(L"C:\\Program Files\\Tarvix\\quolbe.exe");
    EXPECT_EQ(wWinMain(layer::ModuleInstance(), nullptr, nullptr, SW_SHOWDEFAULT), 1);
    ASSERT_EQ(layer::ShellExecutions().size(), 1u);
    EXPECT_EQ(layer::ShellExecutions()[0].parameters, L"--elevation-attempt");
    EXPECT_TRUE(layer::MessageBoxes().empty());
}

}  // namespace

namespace {

const std::wstring MachineClients = std::wstring(L"HKLM\\") + ProductClientsKey;
const std::wstring MachineState = std::wstring(L"HKLM\\") + ProductClientStateKey;
const std::wstring PolicyKey =
    L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

class ElevationChain : public Startup {
protected:
    void SetUp() override {
        Startup::SetUp();
        layer::PutKey(MachineClients);
        layer::PutString(MachineState, ChannelValueName, L"1.1-beta");
        layer::PutValue(PolicyKey, L"EnableLUA", REG_DWORD, {1, 0, 0, 0});
        layer::SetModulePath(L"C:\\Program Files\\Tarvix\\quolbe.exe");
        DefineChannelDialogTemplate();
    }

    // The user of the dialog, once it opens: Dev, Update, Close.
    static void ChooseDevThenClose() {
        layer::SetUser([](HWND dialog) {
            layer::Click(dialog, IDC_RADIO_DEV);
            layer::Click(dialog, IDOK);
            layer::Click(dialog, IDCANCEL);
        });
    }

    // A run of this process that opened the dialog and stored Dev itself.
    static void ExpectDevSavedWithoutRelaunch() {
        EXPECT_EQ(layer::RunEntry(), 1);
        EXPECT_TRUE(layer::ShellExecutions().empty());
        ASSERT_EQ(layer::MessageBoxes().size(), 1u);
        EXPECT_EQ(layer::MessageBoxes()[0].caption, L"Changes were saved");
        EXPECT_EQ(layer::GetValue(MachineState, ChannelValueName).data.size(), 16u);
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
    ChooseDevThenClose();
    ExpectDevSavedWithoutRelaunch();
    EXPECT_EQ(layer::OpenKeyCount(), 0);
}

// The gate is handed the argument text alone, not the command line with the
// program's own path in front: a program saved in a folder whose name holds
// the switch is no second attempt. A limited process relaunches once, with
// no box.
TEST_F(ElevationChain, ASwitchInTheProgramsOwnPathIsNoSecondAttempt) {
    const std::wstring path =
        L"C:\\Users\\Ann\\Downloads\\--elevation-attempt\\QuolbeChannel.exe";
    layer::SetModulePath(path);
    layer::SetCommandLine(L"\"" + path + L"\"");
    layer::SetTokenElevationType(TokenElevationTypeLimited);
    EXPECT_EQ(layer::RunEntry(), 1);
    std::vector<std::wstring> boxes;
    for (const layer::MessageBoxRecord& box : layer::MessageBoxes()) boxes.push_back(box.text);
    EXPECT_EQ(boxes, std::vector<std::wstring>{});
    std::vector<std::wstring> relaunches;
    for (const layer::ShellExecution& shell : layer::ShellExecutions()) {
        relaunches.push_back(shell.verb + L" " + shell.file + L" " + shell.parameters);
    }
    EXPECT_EQ(relaunches, std::vector<std::wstring>{L"runas " + path + L" --elevation-attempt"});
    EXPECT_FALSE(layer::WasCalled("DialogBoxParamW"));
}

// Wine never gives a default token; only the layer shows this road.
TEST_F(ElevationChain, TheBuiltInAdministratorWritesPerMachineWithoutARelaunch) {
    layer::SetTokenElevationType(TokenElevationTypeDefault);
    layer::SetTokenIsElevated(true);
    ChooseDevThenClose();
    ExpectDevSavedWithoutRelaunch();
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

// The owner of each window that a run opens, in order: "DialogBoxParamW
// desktop", "MessageBoxW dialog", "MessageBoxW none".
std::vector<std::string> OwnersOfTheRunsWindows() {
    std::vector<std::string> owners;
    for (const layer::Call& call : layer::Calls()) {
        if (call.function != "DialogBoxParamW" && call.function != "MessageBoxW") continue;
        const char* owner = call.owner == nullptr                  ? "none"
                            : call.owner == layer::DesktopWindow() ? "desktop"
                            : call.owner == layer::LastDialog()    ? "dialog"
                                                                   : "another window";
        owners.push_back(call.function + " " + owner);
    }
    return owners;
}

// The dialog belongs to the desktop and its boxes to the dialog; the gate's
// boxes come before any window of the program exists and have no owner.
// what | how the run is arranged | the owners of its windows
TEST_F(ElevationChain, EveryWindowOfARunHasItsOwner) {
    const std::vector<std::string> gateBox = {"MessageBoxW none"};
    const std::vector<std::string> dialogAndBox = {"DialogBoxParamW desktop",
                                                   "MessageBoxW dialog"};
    const struct {
        const char* what;
        void (*arrange)();
        const std::vector<std::string>& owners;
    } cases[] = {
        {"undetermined",
         [] { layer::Fail("GetVersionExW"); },
         gateBox},
        {"second attempt",
         [] {
             layer::SetTokenElevationType(TokenElevationTypeLimited);
             layer::SetCommandLine(L"quolbe.exe --elevation-attempt");
         },
         gateBox},
        {"relaunch refused",
         [] {
             layer::SetTokenElevationType(TokenElevationTypeLimited);
             layer::Fail("ShellExecuteExW");
         },
         gateBox},
        {"tag not recognised: the warning",
         [] { layer::PutString(MachineState, ChannelValueName, L"9.9-odd"); },
         dialogAndBox},
        {"a saved change", ChooseDevThenClose, dialogAndBox},
        {"a failed change",
         [] {
             layer::DenyWrite(MachineState);
             ChooseDevThenClose();
         },
         dialogAndBox},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.arrange();
        EXPECT_EQ(layer::RunEntry(), 1);
        EXPECT_EQ(OwnersOfTheRunsWindows(), c.owners);
    }
}

// The calls of a whole run, less the lookup of SetDefaultDllDirectories and
// the call of it; and what the run left behind.
struct RunRecord {
    std::vector<std::string> calls;
    std::vector<std::wstring> boxes;
    std::vector<std::wstring> relaunches;
    std::vector<unsigned char> stored;
};

// `lookups`: the calls that look SetDefaultDllDirectories up, after the C
// runtime's GetCommandLineW: GetModuleHandleW, then GetProcAddress when
// kernel32's handle came.
RunRecord RecordRun(std::size_t lookups = 2) {
    EXPECT_EQ(layer::RunEntry(), 1);
    RunRecord run;
    const std::vector<std::string> names = layer::CallNames();
    const char* const lookup[] = {"GetModuleHandleW", "GetProcAddress"};
    EXPECT_GE(names.size(), 1 + lookups);
    for (std::size_t at = 0; at < lookups && 1 + at < names.size(); ++at) {
        EXPECT_EQ(names[1 + at], lookup[at]) << "call " << 1 + at;
    }
    for (std::size_t at = 1 + lookups; at < names.size(); ++at) {
        if (names[at] != "SetDefaultDllDirectories") run.calls.push_back(names[at]);
    }
    for (const layer::MessageBoxRecord& box : layer::MessageBoxes()) run.boxes.push_back(box.text);
    for (const layer::ShellExecution& shell : layer::ShellExecutions()) {
        run.relaunches.push_back(shell.verb + L" " + shell.file + L" " + shell.parameters);
    }
    run.stored = layer::GetValue(MachineState, ChannelValueName).data;
    return run;
}

// On a system without SetDefaultDllDirectories, or should kernel32's handle
// not come, the run is as it always was.
TEST_F(ElevationChain, WithoutSetDefaultDllDirectoriesEveryRunIsTheSame) {
    // situation | token
    const struct {
        const char* what;
        TOKEN_ELEVATION_TYPE token;
    } situations[] = {
        {"elevated: the dialog, a change", TokenElevationTypeFull},
        {"limited: the relaunch", TokenElevationTypeLimited},
    };
    // what is missing | how it is made so | the lookup's calls
    const struct {
        const char* what;
        void (*arrange)();
        std::size_t lookups;
    } missing[] = {
        {"no SetDefaultDllDirectories", [] { layer::SetDllDirectoriesAvailable(false); }, 2},
        {"no handle of kernel32", [] { layer::Fail("GetModuleHandleW"); }, 1},
    };
    for (const auto& situation : situations) {
        for (const auto& lack : missing) {
            SCOPED_TRACE(std::string(situation.what) + ", " + lack.what);
            SetUp();
            layer::SetTokenElevationType(situation.token);
            ChooseDevThenClose();
            const RunRecord searchLimited = RecordRun();
            EXPECT_EQ(layer::DefaultDllDirectories(),
                      static_cast<DWORD>(LOAD_LIBRARY_SEARCH_SYSTEM32));

            SetUp();
            layer::SetTokenElevationType(situation.token);
            ChooseDevThenClose();
            lack.arrange();
            const RunRecord lookupFailed = RecordRun(lack.lookups);
            EXPECT_FALSE(layer::WasCalled("SetDefaultDllDirectories"));
            EXPECT_EQ(layer::DefaultDllDirectories(), 0u);

            EXPECT_EQ(lookupFailed.calls, searchLimited.calls);
            EXPECT_EQ(lookupFailed.boxes, searchLimited.boxes);
            EXPECT_EQ(lookupFailed.relaunches, searchLimited.relaunches);
            EXPECT_EQ(lookupFailed.stored, searchLimited.stored);
            EXPECT_FALSE(searchLimited.calls.empty());
        }
    }
}

TEST_F(ElevationChain, AFailingSetDefaultDllDirectoriesChangesNothingElse) {
    layer::SetTokenElevationType(TokenElevationTypeLimited);
    layer::Fail("SetDefaultDllDirectories");
    EXPECT_EQ(layer::RunEntry(), 1);
    EXPECT_TRUE(layer::MessageBoxes().empty());
    ASSERT_EQ(layer::ShellExecutions().size(), 1u);
}

TEST_F(ElevationChain, ASuccessfulChangeThenCloseEndsWithOne) {
    layer::SetUser([](HWND dialog) {
        layer::Click(dialog, IDC_RADIO_STABLE);
        layer::Click(dialog, IDOK);
        layer::Click(dialog, IDCANCEL);
    });
    EXPECT_EQ(layer::RunEntry(), 1);
    EXPECT_EQ(layer::GetValue(MachineState, ChannelValueName).data,
              (std::vector<unsigned char>{0, 0}));
}

}  // namespace
