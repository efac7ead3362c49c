/*
 * Lists and reads the resources of an executable mapped as data, and decodes their little-endian
 * fields. ResourceList runs three nested enumerations, type, name and language, which share one
 * Listing passed through the callback parameter. ExecutableModule supplies the module handle, and
 * ResourceData copies bytes out of it for Uint16At and Uint32At to read.
 */
#include "resource_bytes.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Under Wine the build's Unix path names the same file on drive Z:.
std::wstring WindowsPath(const std::string& path) {
    std::string windows = path;
    // "/b/q.exe" becomes "Z:\b\q.exe"; a path without a leading slash keeps its form.
    if (!windows.empty() && windows[0] == '/') {
        std::replace(windows.begin(), windows.end(), '/', '\\');
        windows = "Z:" + windows;
    }
    // UTF-8 never has fewer bytes than the same text has UTF-16 units, so this size, with one for
    // the null, is enough.
    std::wstring wide(windows.size() + 1, L'\0');
    const int length = MultiByteToWideChar(CP_UTF8, 0, windows.c_str(), -1, wide.data(),
                                           static_cast<int>(wide.size()));
    // The length counts the terminating null, which is dropped; a failed conversion gives an empty
    // path.
    wide.resize(length > 0 ? static_cast<std::size_t>(length) - 1 : 0);
    return wide;
}

std::string IdText(LPCWSTR id) {
    // A resource id is either a small number held in the pointer itself or a real string. Number
    // 128 gives 128 and a string comes out in quotes, so the two cannot be confused.
    if (IS_INTRESOURCE(id)) {
        return std::to_string(reinterpret_cast<ULONG_PTR>(id));
    }
    return "\"" + Utf8(id) + "\"";
}

std::string TypeText(LPCWSTR type) {
    struct Named {
        LPCWSTR type;
        const char* name;
    };
    const Named names[] = {
        {RT_ICON, "RT_ICON"},           {RT_BITMAP, "RT_BITMAP"},   {RT_DIALOG, "RT_DIALOG"},
        {RT_GROUP_ICON, "RT_GROUP_ICON"}, {RT_MANIFEST, "RT_MANIFEST"}, {RT_VERSION, "RT_VERSION"},
        {RT_STRING, "RT_STRING"},       {RT_MENU, "RT_MENU"},       {RT_ACCELERATOR, "RT_ACCELERATOR"},
    };
    for (const Named& named : names) {
        // Comparing pointers is enough, because the predefined types are numbers in pointer form.
        if (type == named.type) {
            return named.name;
        }
    }
    return IdText(type);
}

// The outer callbacks leave their type and name here for OnLanguage, which joins them into an
// entry. This works because each inner enumeration finishes before the outer one moves on.
struct Listing {
    std::vector<std::string> entries;
    std::string typeText, nameText;
};

BOOL CALLBACK OnLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR param) {
    Listing& listing = *reinterpret_cast<Listing*>(param);
    listing.entries.push_back(listing.typeText + " " + listing.nameText + " " + std::to_string(language));
    return TRUE;
}

BOOL CALLBACK OnName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR param) {
    Listing& listing = *reinterpret_cast<Listing*>(param);
    listing.nameText = IdText(name);
    EnumResourceLanguagesW(module, type, name, OnLanguage, param);
    return TRUE;
}

BOOL CALLBACK OnType(HMODULE module, LPWSTR type, LONG_PTR param) {
    Listing& listing = *reinterpret_cast<Listing*>(param);
    listing.typeText = TypeText(type);
    EnumResourceNamesW(module, type, OnName, param);
    return TRUE;
}

}  // namespace

HMODULE ExecutableModule() {
    // Another program's resources in its place, for a twin of these tests.
    const wchar_t* other = _wgetenv(L"QUOLBE_RESOURCES_OF");
    // Loaded on the first call and kept; a later change of the environment variable has no effect.
    static const HMODULE module =
        LoadLibraryExW(other != nullptr ? other : WindowsPath(QUOLBE_EXECUTABLE).c_str(), nullptr,
                       LOAD_LIBRARY_AS_DATAFILE);
    return module;
}

std::vector<std::string> ResourceList(HMODULE module) {
    Listing listing;
    EnumResourceTypesW(module, OnType, reinterpret_cast<LONG_PTR>(&listing));
    // Sorted as text, so "RT_ICON 10 1033" would come before "RT_ICON 2 1033".
    std::sort(listing.entries.begin(), listing.entries.end());
    return listing.entries;
}

Bytes ResourceData(HMODULE module, LPCWSTR type, int id) {
    HRSRC found = FindResourceExW(module, type, MAKEINTRESOURCEW(id), ResourceLanguage);
    if (found == nullptr) {
        return {};
    }
    HGLOBAL loaded = LoadResource(module, found);
    const auto* data = static_cast<const uint8_t*>(LockResource(loaded));
    if (data == nullptr) {
        return {};
    }
    // The locked data belongs to the module and needs no release; the copy outlives it.
    return Bytes(data, data + SizeofResource(module, found));
}

uint16_t Uint16At(const Bytes& bytes, size_t offset) {
    return static_cast<uint16_t>(bytes.at(offset) | bytes.at(offset + 1) << 8);
}

uint32_t Uint32At(const Bytes& bytes, size_t offset) {
    // The cast comes before the shift, since a 16-bit value promoted to int could overflow into
    // the sign bit.
    return Uint16At(bytes, offset) | static_cast<uint32_t>(Uint16At(bytes, offset + 2)) << 16;
}

std::string Utf8(const std::wstring& text) {
    // The first call measures, null included. With -1 as length the text ends at its first null.
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(length > 0 ? static_cast<std::size_t>(length) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, utf8.data(), length, nullptr, nullptr);
    utf8.resize(length > 0 ? static_cast<std::size_t>(length) - 1 : 0);
    return utf8;
}
