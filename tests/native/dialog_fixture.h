/*
 * Sets up a clean layer with the dialog's template, and offers helpers to install the product, run
 * the dialog and read back its state. A test installs first, then hands the layer its user script,
 * then calls Run, during which the script acts on the open dialog. The helpers that take a window
 * handle are meant for that script, while StoredAp needs no dialog and can also be read after Run.
 */
#pragma once

// A channel dialog run through the Win32 layer, with a scripted user.

#include <gtest/gtest.h>
#include <win32_layer.h>

#include <string>

#include "channel/channel_store.h"
#include "tests/portable/product_keys.h"
#include "resources/resource.h"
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
        layer::DefineDialogTemplate(
            IDD_CHANNEL_DIALOG,
            {IDOK, IDCANCEL, IDC_STATUS_TEXT, IDC_RADIO_STABLE, IDC_RADIO_BETA, IDC_RADIO_DEV,
             IDC_LOGO, IDC_NOTE_TEXT},
            {IDC_RADIO_STABLE, IDC_RADIO_BETA, IDC_RADIO_DEV});
    }

    // A per-machine installation whose "ap" holds `ap`, loaded as at start-up.
    static void InstallPerMachine(const std::wstring& ap) {
        layer::PutKey(MachineClients);
        layer::PutString(MachineState, ChannelValueName, ap);
        // Loading comes last, since it reads the key and the value just put.
        LoadCurrentChannel();
    }

    static void Run() { RunChannelDialog(layer::ModuleInstance()); }

    static std::wstring StatusText(HWND dialog) {
        return layer::Control(dialog, IDC_STATUS_TEXT).text;
    }
    static UINT Checked(HWND dialog, int id) { return layer::Control(dialog, id).check; }
    static bool Enabled(HWND dialog, int id) { return layer::Control(dialog, id).enabled; }
    // Joins each pair of bytes, low byte first. The stored null is kept as a unit too, so the 18
    // bytes of "1.1-beta" give a text of nine units.
    static std::wstring StoredAp() {
        const layer::StoredValue value = layer::GetValue(MachineState, ChannelValueName);
        std::wstring text;
        for (std::size_t at = 0; at + 1 < value.data.size(); at += 2) {
            text.push_back(static_cast<wchar_t>(value.data[at] | value.data[at + 1] << 8));
        }
        return text;
    }
};
