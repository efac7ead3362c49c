/*
 * Seeds, reads and clears the product's registry keys around a run of the utility. Put writes each
 * seeded value, and ReadInto flattens a key with its sub-keys into a map, so that two states of
 * the registry can be compared with ==. MakeClientStateReadOnly takes rights away that a removal
 * needs, which is why RemoveProductKeys gives them back before it deletes anything.
 */
#include "e2e/product_registry.h"

#include "channel/shared_constants.h"

namespace {

// The product's keys are seeded, read and removed through the 32-bit view of
// the registry, the one the product's 32-bit updater and the utility use. On
// 32-bit Windows the flag changes nothing; under WoW64 it says what a plain
// call from this 32-bit program means anyway.
constexpr REGSAM ProductView = KEY_WOW64_32KEY;

constexpr wchar_t PolicyKeyPath[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

// Creates the key and any missing parents, then sets the value; a null `name` creates the key
// alone. `data` is stored byte for byte, so a REG_SZ must bring its own terminating null.
void Put(HKEY root, const std::wstring& path, const wchar_t* name, DWORD type,
         const std::vector<unsigned char>& data) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE | ProductView, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return;
    }
    if (name != nullptr) {
        RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
    }
    RegCloseKey(key);
}

// Walks the key depth first. A sub-key gets an entry of its own ending in a backslash, so an empty
// one still shows: the value "hint" in "cohort" gives "cohort\\" and "cohort\\hint". A key that
// cannot be opened adds nothing, so a missing key and an empty one look alike here; KeyExists
// tells them apart.
void ReadInto(HKEY root, const std::wstring& path, REGSAM view, const std::wstring& prefix,
              RegistryTree& tree) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        // The call overwrites both lengths with what it read, so they start at the full buffer
        // size again for each value.
        DWORD nameLength = 256;
        std::vector<unsigned char> data(1 << 16);
        DWORD size = static_cast<DWORD>(data.size());
        DWORD type = REG_NONE;
        if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data.data(), &size) !=
            ERROR_SUCCESS) {
            break;
        }
        data.resize(size);
        tree[prefix + name] = RegistryValue{type, data};
    }
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD nameLength = 256;
        if (RegEnumKeyExW(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        tree[prefix + name + L"\\"] = RegistryValue{};  // the key itself
        ReadInto(root, path + L"\\" + name, view, prefix + name + L"\\", tree);
    }
    RegCloseKey(key);
}

void RemoveTarvix(HKEY root, REGSAM view) {
    HKEY software = nullptr;
    if (RegOpenKeyExW(root, L"Software", 0, KEY_ALL_ACCESS | view, &software) != ERROR_SUCCESS) {
        return;
    }
    // Deleting by name from the parent removes the key itself along with its contents.
    RegDeleteTreeW(software, L"Tarvix");
    RegCloseKey(software);
}

}  // namespace

std::vector<unsigned char> StringData(const std::wstring& text) {
    // The size counts the terminating null: "2.0-dev" has 7 characters and gives 8 * 2 = 16 bytes.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.c_str());
    return std::vector<unsigned char>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t));
}

RegistryTree ReadTree(HKEY root, const std::wstring& path, REGSAM view) {
    RegistryTree tree;
    ReadInto(root, path, view, L"", tree);
    return tree;
}

bool KeyExists(HKEY root, const std::wstring& path, REGSAM view) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

void RemoveProductKeys() {
    // This comes first, since a key left with only KEY_READ could not be deleted. Where the key
    // does not exist the call returns false, and there is nothing to give back.
    MakeClientStateReadOnly(HKEY_LOCAL_MACHINE, false);
    MakeClientStateReadOnly(HKEY_CURRENT_USER, false);
    // Both views: a wrong write to the 64-bit one would outlive the test.
    for (const REGSAM view : {ProductView, REGSAM{KEY_WOW64_64KEY}}) {
        RemoveTarvix(HKEY_LOCAL_MACHINE, view);
        RemoveTarvix(HKEY_CURRENT_USER, view);
    }
    HKEY policy = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, PolicyKeyPath, 0, KEY_SET_VALUE, &policy) ==
        ERROR_SUCCESS) {
        RegDeleteValueW(policy, L"EnableLUA");
        RegCloseKey(policy);
    }
}

void RegisterProductWithoutClientState(HKEY root) {
    Put(root, ClientsKeyPath, L"pv", REG_SZ, StringData(L"4.2.0.17"));
    Put(root, ClientsKeyPath, L"name", REG_SZ, StringData(L"Tarvix Quolbe"));
}

void RegisterProduct(HKEY root, const std::wstring& ap, bool withAp) {
    RegisterProductWithoutClientState(root);
    // The bytes are in little-endian order, so this reads as 0x40302010.
    Put(root, ClientStateKeyPath, L"lastrun", REG_DWORD, {0x10, 0x20, 0x30, 0x40});
    Put(root, ClientStateKeyPath, L"brand", REG_BINARY, {1, 2, 3, 4, 5, 6, 7});
    Put(root, std::wstring(ClientStateKeyPath) + L"\\cohort", L"hint", REG_SZ,
        StringData(L"nightly"));
    // An empty `ap` is still stored, as the two bytes of its null; that differs from no value at
    // all, which is what `withAp` false leaves.
    if (withAp) Put(root, ClientStateKeyPath, ApValueName, REG_SZ, StringData(ap));
}

void SetEnableLua(DWORD value) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    Put(HKEY_LOCAL_MACHINE, PolicyKeyPath, L"EnableLUA", REG_DWORD,
        std::vector<unsigned char>(bytes, bytes + sizeof value));
}

RegistryValue StoredAp(HKEY root) {
    const RegistryTree tree = ReadTree(root, ClientStateKeyPath);
    const auto found = tree.find(ApValueName);
    // REG_NONE without data stands for a value, or a whole key, that is not there.
    return found != tree.end() ? found->second : RegistryValue{REG_NONE, {}};
}

bool MakeClientStateReadOnly(HKEY root, bool readOnly) {
    HKEY key = nullptr;
    // WRITE_DAC is enough to replace the access list, and a key's owner is granted it whatever the
    // list says, so the read-only state can be undone.
    if (RegOpenKeyExW(root, ClientStateKeyPath, 0, WRITE_DAC | ProductView, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
    // An ACL must be aligned to a DWORD. The descriptor below points into this buffer instead of
    // copying it, so the buffer has to last until RegSetKeySecurity returns.
    alignas(DWORD) BYTE aclBuffer[256];
    ACL* acl = reinterpret_cast<ACL*>(aclBuffer);
    InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION);
    AddAccessAllowedAce(acl, ACL_REVISION, readOnly ? KEY_READ : KEY_ALL_ACCESS, everyone);
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE);
    const LSTATUS status = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor);
    FreeSid(everyone);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}
