/*
 * Writes two strings under HKEY_CURRENT_USER, creating their keys where absent; the second is
 * tried only if the first succeeded, so a false result can leave the first in place.
 */
#include "product_seed.h"

#include <windows.h>

#include <string>

#include "channel/shared_constants.h"

namespace {

bool PutString(const wchar_t* path, const wchar_t* name, const std::wstring& text) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    // REG_SZ data is sized in bytes with its null: "1.1-beta" takes (8 + 1) * 2 = 18.
    const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    const bool written = RegSetValueExW(key, name, 0, REG_SZ,
                                        reinterpret_cast<const BYTE*>(text.c_str()),
                                        bytes) == ERROR_SUCCESS;
    RegCloseKey(key);
    return written;
}

}  // namespace

bool RegisterProductForUserOnBeta() {
    return PutString(ClientsKeyPath, L"pv", L"4.2.0.17") &&
           PutString(ClientStateKeyPath, ApValueName, L"1.1-beta");
}
