#pragma once

// The product's registration in the test run's throwaway registry: seeded
// before a run of the utility, compared after it.

#include <windows.h>

#include <map>
#include <string>
#include <vector>

struct RegistryValue {
    DWORD type = REG_NONE;
    std::vector<unsigned char> data;
    bool operator==(const RegistryValue& other) const {
        return type == other.type && data == other.data;
    }
};

// Every value under a key and its sub-keys, by "subkey\\name", read
// through the given view of the registry (the 32-bit one by default, as the
// product's updater reads it).
using RegistryTree = std::map<std::wstring, RegistryValue>;
RegistryTree ReadTree(HKEY root, const std::wstring& path, REGSAM view = KEY_WOW64_32KEY);

bool KeyExists(HKEY root, const std::wstring& path, REGSAM view);

// Removes the product's keys under both roots, in both views, and the policy
// value.
void RemoveProductKeys();

// Registers the product under `root`, through the 32-bit view as its updater
// does, with a few values of the updater's own beside "ap"; `ap` is stored as
// REG_SZ with its null unless `withAp` is false.
void RegisterProduct(HKEY root, const std::wstring& ap, bool withAp = true);

// Registers the product under `root` as RegisterProduct does, but with no
// ClientState key at all, as before the updater's first run.
void RegisterProductWithoutClientState(HKEY root);

void SetEnableLua(DWORD value);

RegistryValue StoredAp(HKEY root);
std::vector<unsigned char> StringData(const std::wstring& text);

// Gives everyone only KEY_READ on the ClientState key, or full access back.
bool MakeClientStateReadOnly(HKEY root, bool readOnly);
