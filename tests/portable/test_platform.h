#pragma once

// Fixtures that work alike on Windows (Wine) and through the Win32 layer.

#include <windows.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef _WIN32
#include <win32_layer.h>
#endif

// A fresh system for each test: natively a new in-memory one; on Windows the
// registry of the run's throwaway prefix, cleaned by each fixture.
inline void ResetPlatform() {
#ifndef _WIN32
    layer::Reset();
#endif
}

// True where the product's own keys may be written: the layer, or a Wine
// prefix made for the test run. Never a real installation.
inline bool ProductKeysAreThrowaway() {
#ifdef _WIN32
    return std::getenv("QUOLBE_THROWAWAY_REGISTRY") != nullptr;
#else
    return true;
#endif
}

// The UTF-16LE bytes of text, with or without a null unit after it.
inline std::vector<unsigned char> Utf16(const std::wstring& text, bool withNull = true) {
    std::vector<unsigned char> bytes;
    for (const wchar_t unit : text) {
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes.push_back(static_cast<unsigned char>((unit >> 8) & 0xFF));
    }
    if (withNull) bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

// Stores exactly `data`. RegSetValueExW counts a null unit that directly
// follows string data, so the buffer carries a non-null unit after it.
inline LSTATUS StoreValue(HKEY key, const wchar_t* name, DWORD type,
                          const std::vector<unsigned char>& data) {
    std::vector<unsigned char> buffer = data;
    buffer.insert(buffer.end(), {0xAB, 0xAB});
    return RegSetValueExW(key, name, 0, type, buffer.data(), static_cast<DWORD>(data.size()));
}

struct StoredValue {
    bool present = false;
    DWORD type = REG_NONE;
    std::vector<unsigned char> data;
};

inline StoredValue ReadStored(HKEY root, const wchar_t* path, const wchar_t* name) {
    StoredValue stored;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return stored;
    std::vector<unsigned char> buffer(1 << 16);
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD type = REG_NONE;
    if (RegQueryValueExW(key, name, nullptr, &type, buffer.data(), &size) == ERROR_SUCCESS) {
        stored.present = true;
        stored.type = type;
        stored.data.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
    }
    RegCloseKey(key);
    return stored;
}

inline bool KeyOpens(HKEY root, const wchar_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Seeded keys go through the 32-bit view of the registry, where the
// product's 32-bit updater writes them and the 32-bit program reads them.
// Only under WoW64 (a 64-bit Windows) is there another view.
constexpr REGSAM SeedView = KEY_WOW64_32KEY;

// Creates the key with its path and stores one value in it.
inline void PutValue(HKEY root, const wchar_t* path, const wchar_t* name, DWORD type,
                     const std::vector<unsigned char>& data) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE | SeedView,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return;
    }
    StoreValue(key, name, type, data);
    RegCloseKey(key);
}

inline void PutKey(HKEY root, const wchar_t* path) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE | SeedView,
                        nullptr, &key, nullptr) == ERROR_SUCCESS) {
        RegCloseKey(key);
    }
}

inline std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (const wchar_t unit : text) {
        narrow += unit >= 0x20 && unit < 0x7F ? static_cast<char>(unit) : '?';
    }
    return narrow;
}
