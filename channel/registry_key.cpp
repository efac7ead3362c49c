#include "channel/registry_key.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "channel/registry_data.h"

namespace {

// Largest string value read: 1024 UTF-16 units, terminator included.
constexpr DWORD StringDataBytes = 2048;
constexpr DWORD ExpandedUnits = 1024;

}  // namespace

bool RegistryKey::Open(HKEY root, const wchar_t* path, REGSAM access) {
    Close();
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, path, 0, access, &opened) != ERROR_SUCCESS) return false;
    handle_ = opened;
    return true;
}

bool RegistryKey::Create(HKEY root, const wchar_t* path, REGSAM access) {
    Close();
    HKEY created = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                        &created, &disposition) != ERROR_SUCCESS) {
        return false;
    }
    handle_ = created;
    return true;
}

void RegistryKey::Close() {
    if (handle_ == nullptr) return;
    RegCloseKey(handle_);
    // Nulling the handle turns a second Close into a no-op, such as the destructor's after an
    // explicit one.
    handle_ = nullptr;
}

bool RegistryKey::ReadStringValue(const wchar_t* name, std::wstring& out) const {
    if (handle_ == nullptr) return false;

    BYTE data[StringDataBytes];
    // Goes in as the buffer's capacity in bytes and comes back as the data's length; longer data
    // fails the query with ERROR_MORE_DATA.
    DWORD size = sizeof data;
    DWORD type = REG_NONE;
    if (RegQueryValueExW(handle_, name, nullptr, &type, data, &size) != ERROR_SUCCESS) {
        return false;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;

    // Registry data need not end with a null unit; never read past what came back.
    std::wstring text = TextFromRegistryData(data, size < sizeof data ? size : sizeof data);
    if (type == REG_SZ) {
        out = std::move(text);
        return true;
    }

    wchar_t expanded[ExpandedUnits];
    const DWORD units = ExpandEnvironmentStringsW(text.c_str(), expanded, ExpandedUnits);
    // The count includes the terminator, and a count above the buffer's is the size needed, so
    // exactly 1024 still fits.
    if (units == 0 || units > ExpandedUnits) return false;
    const std::wstring_view result(expanded, units);
    out.assign(result.substr(0, result.find(L'\0')));
    return true;
}

bool RegistryKey::ReadDwordValue(const wchar_t* name, std::uint32_t& out) const {
    if (handle_ == nullptr) return false;

    BYTE data[4];
    DWORD size = sizeof data;
    DWORD type = REG_NONE;
    if (RegQueryValueExW(handle_, name, nullptr, &type, data, &size) != ERROR_SUCCESS) {
        return false;
    }
    if (type != REG_DWORD && type != REG_BINARY) return false;
    if (size != sizeof data) return false;

    std::uint32_t value = 0;
    std::memcpy(&value, data, sizeof value);
    out = value;
    return true;
}
