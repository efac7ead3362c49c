// Each platform call whose result the program looks at, made to fail in
// turn, in a whole run of the program: what the user sees, what is stored,
// and that nothing is left open.

#include <gtest/gtest.h>
#include <win32_layer.h>

#include <string>
#include <vector>

#include "channel/channel_store.h"
#include "tests/portable/product_keys.h"
#include "resources/resource.h"
#include "tests/native/channel_dialog_template.h"
#include "ui/channel_dialog.h"

namespace {

// Runs the whole program from its entry point once per table row, with one platform call made to
// fail, and compares the boxes shown, whether the dialog opened and the tag left in the registry.
// The simulated user is the same in each row: choose Dev, click Update, click Close. A row's token
// decides how far the run gets, as a full one passes the elevation gate and a limited one leads
// into the relaunch. Program globals and layer state are rebuilt per row.
const std::wstring MachineState = std::wstring(L"HKLM\\") + ProductClientStateKey;
const std::wstring Saved = L"Your changes have been saved.\nYou are now on the Dev branch.";
const std::wstring Unable =
    L"Unable to change value. You must be an administrator of this computer\nto run this "
    L"program.";
const std::wstring Warning =
    L"KEY NOT FOUND\n\nTarvix Quolbe is not installed, or is not using TarvixUpdate for updates.";

// failing call | token | boxes shown, in order | whether the dialog opened | tag stored after
struct FaultCase {
    const char* fault;
    // Has to suit the fault: the relaunch calls are reached with a limited token, the dialog calls
    // with a full one.
    TOKEN_ELEVATION_TYPE token;
    std::vector<std::wstring> boxes;
    bool dialog;
    const wchar_t* storedAp;
};

// The first row is the run without a fault. A failing RegOpenKeyExW hides the registration, so the
// dialog opens with its choices disabled and the clicks store nothing, while a failing
// RegQueryValueExW still lets Dev be saved.
const FaultCase FaultCases[] = {
    {nullptr, TokenElevationTypeFull, {Saved}, true, L"2.0-dev"},
    {"RegOpenKeyExW", TokenElevationTypeFull, {Warning}, true, L"1.1-beta"},
    {"RegQueryValueExW", TokenElevationTypeFull, {Saved}, true, L"2.0-dev"},
    {"RegCreateKeyExW", TokenElevationTypeFull, {Unable}, true, L"1.1-beta"},
    {"RegSetValueExW", TokenElevationTypeFull, {Unable}, true, L"1.1-beta"},
    {"GetVersionExW", TokenElevationTypeFull, {L"Cannot determine if Elevation is required"},
     false, L"1.1-beta"},
    {"OpenProcessToken", TokenElevationTypeFull, {L"Cannot determine if Elevation is required"},
     false, L"1.1-beta"},
    {"GetTokenInformation", TokenElevationTypeFull,
     {L"Cannot determine if Elevation is required"}, false, L"1.1-beta"},
    {"GetModuleFileNameW", TokenElevationTypeLimited, {L"Elevation attempt failed"}, false,
     L"1.1-beta"},
    {"ShellExecuteExW", TokenElevationTypeLimited, {L"Elevation attempt failed"}, false,
     L"1.1-beta"},
    {"GetSystemDirectoryW", TokenElevationTypeLimited, {L"Elevation attempt failed"}, false,
     L"1.1-beta"},
    {"LoadLibraryW", TokenElevationTypeLimited, {L"Elevation attempt failed"}, false,
     L"1.1-beta"},
    {"GetProcAddress", TokenElevationTypeLimited, {L"Elevation attempt failed"}, false,
     L"1.1-beta"},
    {"LoadIconW", TokenElevationTypeFull, {Saved}, true, L"2.0-dev"},
    {"DialogBoxParamW", TokenElevationTypeFull, {}, false, L"1.1-beta"},
    {"BeginPaint", TokenElevationTypeFull, {Saved}, true, L"2.0-dev"},
};

std::wstring StoredText() {
    const layer::StoredValue value = layer::GetValue(MachineState, ChannelValueName);
    std::wstring text;
    // Joins two bytes, low one first, into a character: 0x32 and 0x00 give "2". Testing at + 1
    // ignores an odd last byte and keeps empty data from being read.
    for (std::size_t at = 0; at + 1 < value.data.size(); at += 2) {
        const wchar_t unit = static_cast<wchar_t>(value.data[at] | value.data[at + 1] << 8);
        if (unit == L'\0') break;
        text.push_back(unit);
    }
    return text;
}

TEST(Faults, EachFailingCallEndsAsTheProgramPromises) {
    for (const FaultCase& c : FaultCases) {
        SCOPED_TRACE(c.fault != nullptr ? c.fault : "no fault");
        layer::Reset();
        InstallRoot = nullptr;
        CurrentAp.clear();
        AppSmallIcon = nullptr;
        layer::PutKey(std::wstring(L"HKLM\\") + ProductClientsKey);
        layer::PutString(MachineState, ChannelValueName, L"1.1-beta");
        layer::PutValue(L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
                        L"EnableLUA", REG_DWORD, {1, 0, 0, 0});
        layer::SetModulePath(L"C:\\Tarvix\\quolbe.exe");
        layer::SetTokenElevationType(c.token);
        DefineChannelDialogTemplate();
        bool opened = false;
        layer::SetUser([&](HWND dialog) {
            opened = true;
            layer::Click(dialog, IDC_RADIO_DEV);
            layer::Click(dialog, IDOK);
            layer::Click(dialog, IDCANCEL);
        });
        layer::SetCommandLine(L"quolbe.exe");
        if (c.fault != nullptr) layer::Fail(c.fault);

        EXPECT_EQ(layer::RunEntry(), 1);

        std::vector<std::wstring> boxes;
        for (const layer::MessageBoxRecord& box : layer::MessageBoxes()) boxes.push_back(box.text);
        EXPECT_EQ(boxes, c.boxes);
        EXPECT_EQ(opened, c.dialog);
        EXPECT_EQ(StoredText(), c.storedAp);
        EXPECT_EQ(layer::OpenKeyCount(), 0);
        EXPECT_EQ(layer::OpenTokenCount(), 0);
        EXPECT_LE(layer::ShellExecutions().size(), 1u);
    }
}

}  // namespace
