// The elevation gate on the platform: what it asks, in which order, what it
// starts and what it reports.

#include <gtest/gtest.h>
#include <win32_layer.h>

#include <cstdint>
#include <string>
#include <vector>

#include "channel/channel_store.h"
#include "tests/portable/product_keys.h"
#include "elevation/elevation_gate.h"
#include "elevation/shell_execute.h"

namespace {

// Drives the elevation code against a scripted system: IsElevationRequired for the decision,
// CheckElevation for the gate, RelaunchElevated and CallShellExecuteEx for the start of the copy.
// Each test sets the Windows version, the policy, the token and the install root in the layer,
// makes one call, and reads the recorded calls, boxes and shell executions. SetUp clears the
// layer, so faults, policy and token must be set after it, and again after each SetUp inside a
// loop. InstallRoot is a global outside the layer; SetUp points it at the per-machine root, and
// tests that need another root assign it afterwards.
const std::wstring PolicyKey =
    L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
const std::wstring ModulePath = L"C:\\Program Files\\Tarvix\\QuolbeChannel.exe";

// States of the EnableLUA value. Off and BinaryZero are the two that turn UAC off: four bytes, all
// zero, whatever the registry type. The others leave it on, including an absent key and an absent
// value.
enum class Policy { Absent, KeyAbsent, On, Off, StringZero, EightBytes, TwoBytes, BinaryZero };

class ElevationTest : public ::testing::Test {
protected:
    void SetUp() override {
        layer::Reset();
        layer::SetModulePath(ModulePath);
        InstallRoot = HKEY_LOCAL_MACHINE;
    }

    static void SetPolicy(Policy policy) {
        switch (policy) {
        case Policy::KeyAbsent:
            return;
        case Policy::Absent:
            // The key exists without the value, so the open succeeds and the query fails. With
            // KeyAbsent the open itself fails.
            layer::PutKey(PolicyKey);
            return;
        case Policy::On:
            layer::PutValue(PolicyKey, L"EnableLUA", REG_DWORD, {1, 0, 0, 0});
            return;
        case Policy::Off:
            layer::PutValue(PolicyKey, L"EnableLUA", REG_DWORD, {0, 0, 0, 0});
            return;
        case Policy::StringZero:
            // Stored with its null, "0" takes four bytes, 30 00 00 00. The size matches a DWORD
            // but the number is 48, not zero, so UAC counts as on.
            layer::PutString(PolicyKey, L"EnableLUA", L"0");
            return;
        case Policy::EightBytes:
            // All zero, but longer than a DWORD, so the value does not count as off. TwoBytes is
            // the same test from the short side.
            layer::PutValue(PolicyKey, L"EnableLUA", REG_BINARY, {0, 0, 0, 0, 0, 0, 0, 0});
            return;
        case Policy::TwoBytes:
            layer::PutValue(PolicyKey, L"EnableLUA", REG_BINARY, {0, 0});
            return;
        case Policy::BinaryZero:
            layer::PutValue(PolicyKey, L"EnableLUA", REG_BINARY, {0, 0, 0, 0});
            return;
        }
    }

    static bool TouchedRegistry() {
        for (const layer::Call& call : layer::Calls()) {
            // rfind with position 0 can match only at the start, so this is a prefix test: it is
            // true for RegOpenKeyExW and every other call whose name begins with "Reg".
            if (call.function.rfind("Reg", 0) == 0) return true;
        }
        return false;
    }
    // Opening the token comes before any query on it, so this one call tells whether the token was
    // consulted, even when the open fails.
    static bool QueriedToken() { return layer::WasCalled("OpenProcessToken"); }
};

// One row of the decision: what the system reports | what IsElevationRequired
// answers | whether the token was asked.
struct DecisionCase {
    const char* what;
    bool versionFails;
    DWORD major;
    Policy policy;
    const char* tokenFault;  // the token call that fails, if any
    TOKEN_ELEVATION_TYPE token;
    HKEY root;
    // The return value of IsElevationRequired: false means that the question could not be
    // answered, not that no elevation is needed.
    bool decided;
    // The output argument. It is expected to be false in the undecided rows too, so a caller has
    // to look at the return value first.
    bool required;
    bool tokenAsked;
};

// The rows follow the order of the decision, and an earlier answer hides the later ones. Before
// version 6 nothing else is asked; with UAC off the token is not asked. A token failure leaves the
// question open even for a per-user or unregistered product, though a limited token that can be
// read gives "not required" for both, so the token is consulted before the root.
const DecisionCase DecisionCases[] = {
    {"version fails", true, 10, Policy::On, nullptr, TokenElevationTypeLimited,
     HKEY_LOCAL_MACHINE, false, false, false},
    {"XP", false, 5, Policy::On, nullptr, TokenElevationTypeLimited, HKEY_LOCAL_MACHINE, true,
     false, false},
    {"before XP", false, 4, Policy::KeyAbsent, nullptr, TokenElevationTypeDefault,
     HKEY_LOCAL_MACHINE, true, false, false},
    {"UAC off", false, 10, Policy::Off, nullptr, TokenElevationTypeLimited, HKEY_LOCAL_MACHINE,
     true, false, false},
    {"UAC off as 4-byte binary", false, 6, Policy::BinaryZero, nullptr,
     TokenElevationTypeLimited, HKEY_LOCAL_MACHINE, true, false, false},
    {"token open fails", false, 10, Policy::On, "OpenProcessToken", TokenElevationTypeFull,
     HKEY_LOCAL_MACHINE, false, false, true},
    {"token query fails", false, 6, Policy::Absent, "GetTokenInformation",
     TokenElevationTypeFull, HKEY_LOCAL_MACHINE, false, false, true},
    {"token query fails, per user", false, 10, Policy::On, "GetTokenInformation",
     TokenElevationTypeLimited, HKEY_CURRENT_USER, false, false, true},
    {"token open fails, not registered", false, 10, Policy::On, "OpenProcessToken",
     TokenElevationTypeLimited, nullptr, false, false, true},
    {"full token", false, 10, Policy::On, nullptr, TokenElevationTypeFull, HKEY_LOCAL_MACHINE,
     true, false, true},
    {"limited, per machine", false, 10, Policy::On, nullptr, TokenElevationTypeLimited,
     HKEY_LOCAL_MACHINE, true, true, true},
    {"default, per machine", false, 6, Policy::On, nullptr, TokenElevationTypeDefault,
     HKEY_LOCAL_MACHINE, true, true, true},
    {"limited, per user", false, 10, Policy::On, nullptr, TokenElevationTypeLimited,
     HKEY_CURRENT_USER, true, false, true},
    {"limited, not registered", false, 10, Policy::On, nullptr, TokenElevationTypeLimited,
     nullptr, true, false, true},
    {"policy value absent", false, 10, Policy::Absent, nullptr, TokenElevationTypeLimited,
     HKEY_LOCAL_MACHINE, true, true, true},
    {"policy key absent", false, 10, Policy::KeyAbsent, nullptr, TokenElevationTypeLimited,
     HKEY_LOCAL_MACHINE, true, true, true},
    {"policy \"0\" as a string", false, 10, Policy::StringZero, nullptr,
     TokenElevationTypeLimited, HKEY_LOCAL_MACHINE, true, true, true},
    {"policy of 8 bytes", false, 10, Policy::EightBytes, nullptr, TokenElevationTypeLimited,
     HKEY_LOCAL_MACHINE, true, true, true},
    {"policy of 2 bytes", false, 10, Policy::TwoBytes, nullptr, TokenElevationTypeLimited,
     HKEY_LOCAL_MACHINE, true, true, true},
};

TEST_F(ElevationTest, DecidesFromVersionPolicyTokenAndRoot) {
    for (const DecisionCase& c : DecisionCases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // Faults are set after SetUp, whose Reset clears those of the row before; otherwise the
        // failing version query of the first row would spoil all the later ones.
        if (c.versionFails) layer::Fail("GetVersionExW");
        if (c.tokenFault != nullptr) layer::Fail(c.tokenFault);
        layer::SetMajorVersion(c.major);
        layer::SetTokenElevationType(c.token);
        SetPolicy(c.policy);
        // Assigned after SetUp, which puts the per-machine root back.
        InstallRoot = c.root;

        bool required = true;  // poison: every path sets it
        EXPECT_EQ(IsElevationRequired(required), c.decided);
        EXPECT_EQ(required, c.required);
        EXPECT_EQ(QueriedToken(), c.tokenAsked);
        // The policy is read exactly when the version is known and is at least 6. For major
        // version 5 the registry must stay untouched.
        EXPECT_EQ(TouchedRegistry(), !c.versionFails && c.major >= 6);
        EXPECT_EQ(layer::OpenKeyCount(), 0);
        EXPECT_EQ(layer::OpenTokenCount(), 0);
        // The decision has no visible effect of its own; boxes and relaunching belong to
        // CheckElevation.
        EXPECT_TRUE(layer::MessageBoxes().empty());
        EXPECT_TRUE(layer::ShellExecutions().empty());
    }
}

TEST_F(ElevationTest, AsksInTheOrderVersionPolicyTokenThenClosesThePolicyKey) {
    SetPolicy(Policy::On);
    layer::SetTokenElevationType(TokenElevationTypeLimited);
    bool required = false;
    ASSERT_TRUE(IsElevationRequired(required));
    // The policy key stays open while the token is queried and is closed last, after the token
    // handle. The positions in this list are the indexes used into calls below.
    EXPECT_EQ(layer::CallNames(),
              (std::vector<std::string>{"GetVersionExW", "RegOpenKeyExW", "RegQueryValueExW",
                                        "GetCurrentProcess", "OpenProcessToken",
                                        "GetTokenInformation", "CloseHandle", "RegCloseKey"}));
    const std::vector<layer::Call>& calls = layer::Calls();
    EXPECT_EQ(calls[0].access, 276u);                                  // OSVERSIONINFOW size
    EXPECT_EQ(calls[1].access, static_cast<unsigned long>(KEY_READ));  // no other access bit
    EXPECT_EQ(calls[1].subject, L"hklm\\software\\microsoft\\windows\\currentversion\\policies\\system");
    EXPECT_EQ(calls[2].subject,
              L"hklm\\software\\microsoft\\windows\\currentversion\\policies\\system:EnableLUA");
    EXPECT_EQ(calls[4].access, static_cast<unsigned long>(TOKEN_QUERY));
    EXPECT_EQ(calls[5].access, static_cast<unsigned long>(TokenElevationType));
}

// Wine gives a process only full tokens, or limited ones through the linked
// token, so a default token (an account without a split token) is shown
// here alone.
// the default token's elevation flag | root | required | flag queries made
TEST_F(ElevationTest, ADefaultTokenIsAskedWhetherItIsElevatedOnTheSameHandle) {
    // QueryFails makes the second query fail, the one for the elevation flag; the first, for the
    // token type, still succeeds.
    enum class Flag { Elevated, NotElevated, QueryFails };
    const struct {
        const char* what;
        Flag flag;
        HKEY root;
        bool required;
    } cases[] = {
        {"built-in Administrator, per machine", Flag::Elevated, HKEY_LOCAL_MACHINE, false},
        {"built-in Administrator, per user", Flag::Elevated, HKEY_CURRENT_USER, false},
        {"standard user, per machine", Flag::NotElevated, HKEY_LOCAL_MACHINE, true},
        {"standard user, per user", Flag::NotElevated, HKEY_CURRENT_USER, false},
        {"flag unreadable, per machine", Flag::QueryFails, HKEY_LOCAL_MACHINE, true},
        {"flag unreadable, not registered", Flag::QueryFails, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        SetPolicy(Policy::On);
        layer::SetTokenElevationType(TokenElevationTypeDefault);
        // An unreadable flag would have said elevated: only the failure
        // makes the token count as not elevated.
        layer::SetTokenIsElevated(c.flag != Flag::NotElevated);
        // The name after the slash limits the fault to one information class. A plain
        // "GetTokenInformation" fault would also stop the type query, and the result would then be
        // undetermined.
        if (c.flag == Flag::QueryFails) layer::Fail("GetTokenInformation/TokenElevation");
        InstallRoot = c.root;

        // Set to the opposite of the expected answer, so that an output left unwritten fails in
        // every row.
        bool required = !c.required;  // poison
        // An unreadable flag still gives a decision, unlike an unreadable token type. The token
        // counts as not elevated, so elevation is required per machine and not for an unregistered
        // product.
        EXPECT_TRUE(IsElevationRequired(required));
        EXPECT_EQ(required, c.required);
        // The same calls in every row: the flag is asked for even when the root alone would settle
        // the answer, and both handles are closed even after the flag query fails.
        EXPECT_EQ(layer::CallNames(),
                  (std::vector<std::string>{"GetVersionExW", "RegOpenKeyExW", "RegQueryValueExW",
                                            "GetCurrentProcess", "OpenProcessToken",
                                            "GetTokenInformation", "GetTokenInformation",
                                            "CloseHandle", "RegCloseKey"}));
        const std::vector<layer::Call>& calls = layer::Calls();
        EXPECT_EQ(calls[5].access, static_cast<unsigned long>(TokenElevationType));
        EXPECT_EQ(calls[6].access, static_cast<unsigned long>(TokenElevation));
        EXPECT_EQ(layer::OpenTokenCount(), 0);
        EXPECT_EQ(layer::OpenKeyCount(), 0);
    }
}

TEST_F(ElevationTest, OnlyADefaultTokenIsAskedForItsElevationFlag) {
    for (const TOKEN_ELEVATION_TYPE type : {TokenElevationTypeFull, TokenElevationTypeLimited}) {
        SCOPED_TRACE(type);
        SetUp();
        SetPolicy(Policy::On);
        layer::SetTokenElevationType(type);
        // A flag the type contradicts is never read.
        layer::SetTokenIsElevated(type != TokenElevationTypeFull);
        bool required = false;
        EXPECT_TRUE(IsElevationRequired(required));
        EXPECT_EQ(required, type == TokenElevationTypeLimited);
        // One query, for the type. A default token needs two.
        EXPECT_EQ(layer::CountCalls("GetTokenInformation"), 1);
    }
}

TEST_F(ElevationTest, AFailedTokenQueryStillClosesTheToken) {
    SetPolicy(Policy::On);
    layer::Fail("GetTokenInformation");
    bool required = true;
    EXPECT_FALSE(IsElevationRequired(required));
    // The output starts as true and must be false after the failure, so a caller that overlooks
    // the return value does not see a stale true.
    EXPECT_FALSE(required);
    EXPECT_EQ(layer::CountCalls("CloseHandle"), 1);
    EXPECT_EQ(layer::OpenTokenCount(), 0);
    EXPECT_EQ(layer::OpenKeyCount(), 0);
}

TEST_F(ElevationTest, AFailedTokenOpenHasNothingToClose) {
    SetPolicy(Policy::On);
    layer::Fail("OpenProcessToken");
    // IsProcessElevated is called directly here. It leaves its output untouched on failure,
    // whereas IsElevationRequired sets its own to false.
    bool elevated = true;
    EXPECT_FALSE(IsProcessElevated(elevated));
    EXPECT_TRUE(elevated);  // left alone
    EXPECT_FALSE(layer::WasCalled("CloseHandle"));
}

// situation | CheckElevation's result | the box shown | whether a copy was started
struct GateCase {
    const char* what;
    const char* fault;
    TOKEN_ELEVATION_TYPE token;
    const wchar_t* arguments;
    // 0 in the rows where no elevation is required, 1 in all the others, including a relaunch that
    // succeeded: the copy takes over from this process.
    int result;
    // Null means that no box may appear.
    const wchar_t* message;
    // Whether the shell was asked, not whether it agreed: the refused relaunch has true here
    // together with a failure message.
    bool relaunched;
};

// The switch matters once elevation is required: with a full token it is ignored. It is found
// anywhere in the text, so "x---elevation-attemptx" in quotes counts as a second attempt, because
// the switch begins at the second of the three dashes. Without a module path there is no file to
// start, and the failure is reported without asking the shell.
const GateCase GateCases[] = {
    {"undetermined", "GetVersionExW", TokenElevationTypeLimited, L"", 1,
     L"Cannot determine if Elevation is required", false},
    {"not required", nullptr, TokenElevationTypeFull, L"", 0, nullptr, false},
    {"not required, with the switch", nullptr, TokenElevationTypeFull, L"--elevation-attempt",
     0, nullptr, false},
    {"second attempt", nullptr, TokenElevationTypeLimited, L"--elevation-attempt", 1,
     L"Second elevation attempted", false},
    {"second attempt, switch inside", nullptr, TokenElevationTypeDefault,
     L"\"x---elevation-attemptx\"", 1, L"Second elevation attempted", false},
    {"default token, flag unreadable", "GetTokenInformation/TokenElevation",
     TokenElevationTypeDefault, L"", 1, nullptr, true},
    {"relaunched", nullptr, TokenElevationTypeLimited, L"--other", 1, nullptr, true},
    {"relaunch refused", "ShellExecuteExW", TokenElevationTypeLimited, L"", 1,
     L"Elevation attempt failed", true},
    {"no module path", "GetModuleFileNameW", TokenElevationTypeLimited, L"", 1,
     L"Elevation attempt failed", false},
};

TEST_F(ElevationTest, CheckElevationReportsOrRelaunchesOnce) {
    for (const GateCase& c : GateCases) {
        SCOPED_TRACE(c.what);
        SetUp();
        SetPolicy(Policy::On);
        if (c.fault != nullptr) layer::Fail(c.fault);
        // Together with the per-machine root from SetUp, a limited token makes elevation required,
        // and a default one does too when its flag is not read as elevated.
        layer::SetTokenElevationType(c.token);

        EXPECT_EQ(CheckElevation(c.arguments), c.result);
        EXPECT_EQ(layer::ShellExecutions().size(), c.relaunched ? 1u : 0u);
        if (c.message == nullptr) {
            EXPECT_TRUE(layer::MessageBoxes().empty());
        } else {
            ASSERT_EQ(layer::MessageBoxes().size(), 1u);
            const layer::MessageBoxRecord& box = layer::MessageBoxes()[0];
            EXPECT_EQ(box.text, c.message);
            EXPECT_EQ(box.caption, L"Tarvix Quolbe Pellwick");
            // The gate's boxes have no owner, unlike the boxes of the channel dialog.
            EXPECT_EQ(box.owner, nullptr);
            EXPECT_EQ(box.type, 0x10u);
            // The box reports the last step; nothing follows it.
            EXPECT_EQ(layer::CallNames().back(), "MessageBoxW");
        }
        EXPECT_EQ(layer::OpenKeyCount(), 0);
        EXPECT_EQ(layer::OpenTokenCount(), 0);
    }
}

TEST_F(ElevationTest, TheRelaunchAsksTheShellForRunasWithTheSwitchAlone) {
    SetPolicy(Policy::On);
    layer::SetTokenElevationType(TokenElevationTypeLimited);
    // The text holds "--elevation" but not the whole switch, so this counts as a first attempt.
    // The quotes, the spaces and the control character would show up in the parameters below if
    // any of the text were passed on.
    EXPECT_EQ(CheckElevation(L"--verbose \"C:\\a b\" \x01 --elevation"), 1);
    ASSERT_EQ(layer::ShellExecutions().size(), 1u);
    const layer::ShellExecution& shell = layer::ShellExecutions()[0];
    EXPECT_EQ(shell.cbSize, static_cast<DWORD>(sizeof(SHELLEXECUTEINFOW)));
    EXPECT_EQ(shell.fMask, 0u);
    // The desktop window is the owner of the request.
    EXPECT_EQ(shell.hwnd, GetDesktopWindow());
    EXPECT_EQ(shell.verb, L"runas");
    EXPECT_EQ(shell.file, ModulePath);
    // The program's own file: the null module, or its own instance.
    const std::vector<layer::Call> named = layer::CallsOf("GetModuleFileNameW");
    ASSERT_EQ(named.size(), 1u);
    const std::uintptr_t module = named[0].arguments.at("hModule");
    EXPECT_TRUE(module == 0 || module == reinterpret_cast<std::uintptr_t>(layer::ModuleInstance()))
        << "hModule " << module;
    // The switch is what stops a loop: the copy carries it, so if the copy still needs elevation
    // its gate reports a second attempt instead of relaunching again.
    EXPECT_EQ(shell.parameters, L"--elevation-attempt");
    EXPECT_TRUE(shell.directoryNull);
    EXPECT_EQ(shell.nShow, SW_SHOWNORMAL);
    EXPECT_TRUE(shell.otherFieldsZero);
    EXPECT_TRUE(layer::MessageBoxes().empty());
}

TEST_F(ElevationTest, Shell32IsLoadedOnlyToRelaunchAndOnlyFromTheSystemFolder) {
    SetPolicy(Policy::On);
    layer::SetTokenElevationType(TokenElevationTypeFull);
    EXPECT_EQ(CheckElevation(L""), 0);
    // With a full token the gate finishes without needing the shell, so the library must not have
    // been loaded.
    EXPECT_FALSE(layer::WasCalled("LoadLibraryW"));

    // Starts the layer afresh, so that the calls of the first half are not counted in the second.
    // The policy and the token type have to be set again.
    SetUp();
    SetPolicy(Policy::On);
    layer::SetTokenElevationType(TokenElevationTypeLimited);
    EXPECT_EQ(CheckElevation(L""), 1);
    std::vector<std::wstring> loaded;
    for (const layer::Call& call : layer::Calls()) {
        if (call.function == "LoadLibraryW") loaded.push_back(call.subject);
    }
    // The full path matters: a bare "shell32.dll" would leave the choice of folder to the library
    // search order.
    EXPECT_EQ(loaded, std::vector<std::wstring>{L"C:\\Windows\\system32\\shell32.dll"});
    EXPECT_EQ(layer::ShellExecutions().size(), 1u);
}

// system folder length | whether shell32 is loaded from it. Its path, the
// folder, "\shell32.dll" and a null, fits in MAX_PATH units up to a folder
// of 247; GetSystemDirectoryW writes nothing of a folder of 260 or more. A
// relaunch that wrote past its buffer would fail here under AddressSanitizer
// (the native-asan tier).
TEST_F(ElevationTest, Shell32IsLoadedOnlyWhenItsPathFitsTheBuffer) {
    // "\shell32.dll" is 12 units, so a folder of 247 needs 247 + 12 + 1 = 260, which just fits,
    // and one of 248 needs 261. Folders of 248 to 259 can still be read whole but leave too little
    // room for the name. From 260 on the folder itself does not fit.
    const struct {
        std::size_t length;
        bool loaded;
    } cases[] = {{4, true},    {200, true},   {246, true},   {247, true},  {248, false},
                 {249, false}, {258, false},  {259, false},  {260, false}, {261, false},
                 {262, false}, {400, false},  {32767, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        SetUp();
        // "C:\" is three units, so the padding of length - 3 gives exactly the wanted length; a
        // length of 4 gives "C:\s".
        const std::wstring folder = L"C:\\" + std::wstring(c.length - 3, L's');
        layer::SetSystemFolder(folder);
        SHELLEXECUTEINFOW info = {};
        info.cbSize = sizeof info;
        // Called directly, without the gate, so neither policy nor token plays a part. A path that
        // does not fit gives FALSE, the same answer as a failed shell call.
        EXPECT_EQ(CallShellExecuteEx(&info), c.loaded ? TRUE : FALSE);
        std::vector<std::wstring> loaded;
        for (const layer::Call& call : layer::CallsOf("LoadLibraryW")) {
            loaded.push_back(call.subject);
        }
        // When the path does not fit, no load is attempted at all, not even with a shortened path.
        EXPECT_EQ(loaded, c.loaded ? std::vector<std::wstring>{folder + L"\\shell32.dll"}
                                   : std::vector<std::wstring>{});
        EXPECT_EQ(layer::ShellExecutions().size(), c.loaded ? 1u : 0u);
    }
}

// module path length | whether the shell is asked
TEST_F(ElevationTest, AModulePathThatFillsTheBufferIsNeverStarted) {
    // 259 units and a null fill MAX_PATH exactly. At 260 GetModuleFileNameW cuts the path off and
    // returns the buffer size, and a cut path could name another file, so the relaunch is refused.
    const struct {
        std::size_t length;
        bool started;
    } cases[] = {{259, true}, {260, false}, {400, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        SetUp();
        // Three units of "C:\", length - 9 of padding and six of "\q.exe" add up to the wanted
        // length: for 259 the padding is 250.
        const std::wstring path = L"C:\\" + std::wstring(c.length - 9, L'd') + L"\\q.exe";
        ASSERT_EQ(path.size(), c.length);
        layer::SetModulePath(path);
        EXPECT_EQ(RelaunchElevated(), c.started);
        // A refused path must stop before the shell is asked, not be turned down by it.
        EXPECT_EQ(layer::ShellExecutions().size(), c.started ? 1u : 0u);
        if (c.started) {
            EXPECT_EQ(layer::ShellExecutions()[0].file, path);
        }
    }
}

TEST_F(ElevationTest, AHugeCommandLineNeverReachesTheCopy) {
    SetPolicy(Policy::On);
    layer::SetTokenElevationType(TokenElevationTypeLimited);
    std::wstring arguments;
    // Each piece is 23 units, 4.6 million in all. It ends one letter short of the switch, and the
    // next piece begins with a quote, so the switch never forms across a join and the gate goes on
    // to relaunch.
    for (int i = 0; i < 200000; ++i) arguments += L"\"\t\x01 x--elevation-attemp";
    EXPECT_EQ(CheckElevation(arguments), 1);
    ASSERT_EQ(layer::ShellExecutions().size(), 1u);
    // The parameters are the switch alone, so the length of this process's command line has no
    // bearing on what the copy receives.
    EXPECT_EQ(layer::ShellExecutions()[0].parameters, L"--elevation-attempt");
}

}  // namespace
