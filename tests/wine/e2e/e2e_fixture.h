#pragma once

// End-to-end tests: the real utility under Wine, its registry seeded before
// and compared after, its windows driven from this process.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "channel/shared_constants.h"
#include "e2e/prefix_state.h"
#include "e2e/product_registry.h"
#include "e2e/utility_process.h"
#include "e2e/utility_windows.h"
#include "resources/resource.h"

inline const std::wstring StatusClosing =
    L". Choose a different channel and click Update, or click Close to stay on this channel.";

// Under Xvfb no window manager answers, and Wine waits two seconds for each
// closed window it had handed to one. The utility's windows are left
// unmanaged while an end-to-end test runs: its dialog and boxes close at
// once, and what it shows and does in Windows' terms stays the same. A test
// killed from outside leaves the setting behind: the screenshot tests, whose
// windows a window manager would manage, remove it first (prefix_reset).
class UnmanagedUtilityWindows {
public:
    UnmanagedUtilityWindows() {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, KeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
            return;
        }
        RegSetValueExW(key, L"Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"N"),
                       2 * sizeof(wchar_t));
        RegCloseKey(key);
    }
    ~UnmanagedUtilityWindows() { RemoveUtilityAppDefaults(); }
    UnmanagedUtilityWindows(const UnmanagedUtilityWindows&) = delete;
    UnmanagedUtilityWindows& operator=(const UnmanagedUtilityWindows&) = delete;

private:
    static constexpr wchar_t KeyPath[] =
        L"Software\\Wine\\AppDefaults\\QuolbeChannel.exe\\X11 Driver";
};

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ResetPrefix();
        if (HasFatalFailure()) return;
        RemoveProductKeys();
        // User Account Control on: the gate asks the token, which is full here.
        SetEnableLua(1);
    }
    void TearDown() override { RemoveProductKeys(); }

    // The case's wait budget started, and the prefix as an earlier test that
    // did not end as it should (killed, crashed) may have left it put back:
    // no utility running, the system colours the prefix's own.
    static void ResetPrefix() {
        StartCaseBudget();
        ASSERT_FALSE(UtilityPath().empty()) << "QUOLBE_EXE names the utility";
        ASSERT_NE(std::getenv("QUOLBE_THROWAWAY_REGISTRY"), nullptr);
        if (const int ended = EndLeftoverUtilities()) {
            std::printf("ended %d utility process(es) left running before this test\n", ended);
        }
        RestoreSystemColours();
    }

    const UnmanagedUtilityWindows unmanaged_;

    // The product's keys under both roots, for comparing before and after.
    static RegistryTree Everything() {
        RegistryTree all;
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            const std::wstring prefix = root == HKEY_LOCAL_MACHINE ? L"HKLM\\" : L"HKCU\\";
            for (const auto& [name, value] : ReadTree(root, L"Software\\Tarvix")) {
                all[prefix + name] = value;
            }
        }
        return all;
    }

    // A user's whole visit to the utility's dialog: the channel of `radio`
    // chosen, Update clicked, its box dismissed, then Close. The box as it
    // showed; no window when it never came, which fails the test.
    static MessageBoxView ChangeChannelThenClose(const UtilityProcess& utility, int radio) {
        HWND dialog = WaitForChannelDialog(utility.Id());
        EXPECT_NE(dialog, nullptr);
        if (dialog == nullptr) return MessageBoxView();
        EXPECT_TRUE(Choose(dialog, radio)) << "radio button " << radio;
        const MessageBoxView box = ClickUpdate(utility.Id(), dialog);
        EXPECT_NE(box.window, nullptr);
        if (box.window != nullptr) Dismiss(box);
        Click(dialog, IDCANCEL);
        EXPECT_EQ(utility.WaitForExit(), 1u);
        return box;
    }
};

// The roads a user takes through the program: the dialog, the elevation
// chain and where an update lands. The release tests run every case of
// this suite against the signed program too, selecting them by the suite's
// name, so a case added here is part of that run.
using EndToEndRoad = EndToEnd;
