#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// Owner of at most one open registry key. The key is closed by Close, before
// every Open or Create, and on destruction. A holder is a local of the
// operation that uses it: it cannot be copied.
//
// Reads on an empty holder fail at once without a platform call, so a caller
// may read straight after an Open whose result it does not test. A failed
// read leaves its out argument as it was.
class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey() { Close(); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // Opens an existing key. On failure the holder is empty, even if it held
    // a key before.
    bool Open(HKEY root, const wchar_t* path, REGSAM access);

    // Creates the key, with any missing key on its path, or opens it if it
    // exists. On failure the holder is empty.
    bool Create(HKEY root, const wchar_t* path, REGSAM access);

    void Close();

    // A REG_SZ value as stored, or a REG_EXPAND_SZ value expanded, up to its
    // first null unit. False for a missing value, data over 2048 bytes, any
    // other type, or an expansion that fails or needs over 1024 units.
    bool ReadStringValue(const wchar_t* name, std::wstring& out) const;

    // A REG_DWORD or REG_BINARY value of exactly 4 bytes, in the platform's
    // byte order.
    bool ReadDwordValue(const wchar_t* name, std::uint32_t& out) const;

    HKEY Handle() const { return handle_; }

private:
    HKEY handle_ = nullptr;
};
