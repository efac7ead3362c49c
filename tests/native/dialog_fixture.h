#pragma once

// A channel dialog run through the Win32 layer, with a scripted user.

#include <gtest/gtest.h>
#include <win32_layer.h>

#include <string>

#include "channel/channel_store.h"
#include "tests/portable/product_keys.h"
#include "resources/resource.h"
#include "tests/native/channel_dialog_template.h"
#include "ui/channel_dialog.h"

inline const std::wstring MachineClients = std::wstring(L"HKLM\\") + ProductClientsKey;
inline const std::wstring MachineState = std::wstring(L"HKLM\\") + ProductClientStateKey;

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        layer::Reset();
        InstallRoot = nullptr;
        CurrentAp.clear();
        AppSmallIcon = nullptr;
        DefineChannelDialogTemplate();
    }

    // A per-machine installation whose "ap" holds `ap`, loaded as at start-up.
    static void InstallPerMachine(const std::wstring& ap) {
        layer::PutKey(MachineClients);
        layer::PutString(MachineState, ChannelValueName, ap);
        // Loading comes last, since it reads the key and the value just put.
        LoadCurrentChannel();
    }

    static void Run() { RunChannelDialog(layer::ModuleInstance()); }

    // A control of the dialog, which must be one: a state of none would read
    // as an enabled, unchecked control with no text.
    static layer::ControlState ControlOf(HWND dialog, int id) {
        const layer::ControlState control = layer::Control(dialog, id);
        EXPECT_TRUE(control.exists) << "the dialog has no control " << id;
        return control;
    }
    static std::wstring StatusText(HWND dialog) { return ControlOf(dialog, IDC_STATUS_TEXT).text; }
    static UINT Checked(HWND dialog, int id) { return ControlOf(dialog, id).check; }
    static bool Enabled(HWND dialog, int id) { return ControlOf(dialog, id).enabled; }
    static std::wstring StoredAp() {
        const layer::StoredValue value = layer::GetValue(MachineState, ChannelValueName);
        std::wstring text;
        for (std::size_t at = 0; at + 1 < value.data.size(); at += 2) {
            text.push_back(static_cast<wchar_t>(value.data[at] | value.data[at + 1] << 8));
        }
        return text;
    }
};
