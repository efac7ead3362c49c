// An in-memory registry with the two roots, nested keys and typed values of
// raw bytes, answering as Windows documents its registry functions.

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "state.h"

namespace layer::detail {
namespace {

// A key marked denyWrite refuses an open that asks for either of these bits. KEY_READ holds
// neither and passes; KEY_WRITE holds both and is denied.
constexpr REGSAM WriteBits = KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
// The options each call knows. The layer has no symbolic links and no
// backup privilege: a link option fails like an unknown one, below.
constexpr DWORD OpenOptions = 0;
constexpr DWORD CreateOptions = REG_OPTION_VOLATILE;

// An empty result means "not a predefined root", which Resolve takes as its cue to search the open
// keys.
std::wstring RootName(HKEY root) {
    if (root == HKEY_LOCAL_MACHINE) return L"hklm";
    if (root == HKEY_CURRENT_USER) return L"hkcu";
    return std::wstring();
}

// A handle is the address of its OpenKey. It is compared with the addresses in the set and not
// dereferenced, so a closed or made-up handle gives null instead of a read of freed memory.
OpenKey* FindOpen(HKEY key) {
    for (const auto& open : S().openKeys) {
        if (reinterpret_cast<HKEY>(open.get()) == key) return open.get();
    }
    return nullptr;
}

// Canonical path of `path` under `root` (a predefined root or an open key);
// empty when `root` is neither.
std::wstring Resolve(HKEY root, LPCWSTR path) {
    std::wstring base = RootName(root);
    if (base.empty()) {
        const OpenKey* open = FindOpen(root);
        if (open == nullptr) return std::wstring();
        base = open->path;
    }
    // Lower case and no backslash at the end give each key one spelling, which the map lookups
    // depend on. HKEY_CURRENT_USER with "Software\X\" becomes "hkcu\software\x"; a null or empty
    // path names the base key itself.
    std::wstring sub = path != nullptr ? Lower(path) : std::wstring();
    while (!sub.empty() && sub.back() == L'\\') sub.pop_back();
    return sub.empty() ? base : base + L"\\" + sub;
}

// For callers that write the root into the name, as in "HKCU\Software\", which becomes
// "hkcu\software". Resolve does the same for a handle and a sub-path, and both must agree or the
// two sides would miss each other's keys.
std::wstring Canonical(const std::wstring& key) {
    std::wstring path = Lower(key);
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    return path;
}

HKEY NewHandle(const std::wstring& path, REGSAM access) {
    auto open = std::make_unique<OpenKey>(OpenKey{path, access});
    // The address must be taken before the move empties `open`. The object itself stays where it
    // is, so the handle holds until the set drops it in RegCloseKey, RestartRegistry or Reset.
    HKEY handle = reinterpret_cast<HKEY>(open.get());
    S().openKeys.insert(std::move(open));
    return handle;
}

// Looks up without operator[], which would create the key just by asking. The pointer outlives
// insertions of other keys, as map nodes do not move, but not the erasure of its own key.
Key* FindKey(const std::wstring& path) {
    const auto found = S().keys.find(path);
    return found == S().keys.end() ? nullptr : &found->second;
}

// Creates the key and every missing parent; returns the paths it created.
std::vector<std::wstring> CreatePath(const std::wstring& path) {
    std::vector<std::wstring> created;
    auto make = [&created](const std::wstring& key) {
        // emplace leaves an existing key and its values alone, and only a real insertion is
        // reported, so a caller can set options on the new keys without touching older ones.
        if (S().keys.emplace(key, Key()).second) created.push_back(key);
    };
    // Each backslash ends one parent: "hklm\software\x" makes "hklm", then "hklm\software", and
    // the call after the loop makes the full path.
    for (std::size_t at = path.find(L'\\'); at != std::wstring::npos;
         at = path.find(L'\\', at + 1)) {
        make(path.substr(0, at));
    }
    make(path);
    return created;
}

// Builds the subject under which a call is logged, such as "hkcu\software\x:Name", with the name
// in the caller's own case. Faults set for one subject are matched against this text, so a change
// of format changes which faults apply.
std::wstring Describe(HKEY key, LPCWSTR name) {
    const OpenKey* open = FindOpen(key);
    std::wstring subject = open != nullptr ? open->path : L"?";
    if (name != nullptr) subject += std::wstring(L":") + name;
    return subject;
}

}  // namespace
}  // namespace layer::detail

using namespace layer::detail;

LSTATUS RegOpenKeyExW(HKEY root, LPCWSTR path, DWORD options, REGSAM access,
                      HKEY* result) {
    const std::wstring full = Resolve(root, path);
    LONG fault = ERROR_SUCCESS;
    // Record comes before the checks, so refused calls are logged too, and before Argument and
    // SetLastResult, which write to the newest call.
    const bool failed = Record("RegOpenKeyExW", full, access, &fault);
    Argument("ulOptions", options);
    Argument("phkResult", result);
    // Record has already stored the fault as the call's result. Returning here leaves the registry
    // and the caller's output untouched.
    if (failed) return fault;
    LSTATUS status = ERROR_SUCCESS;
    // An empty path means that `root` was neither a predefined root nor an open key. The checks
    // then run in a fixed order, handle, parameters, existence, access, and the first that fails
    // decides the status.
    const Key* key = full.empty() ? nullptr : FindKey(full);
    if (full.empty()) {
        status = ERROR_INVALID_HANDLE;
    } else if ((options & ~OpenOptions) != 0 || result == nullptr) {
        status = ERROR_INVALID_PARAMETER;
    } else if (key == nullptr) {
        status = ERROR_FILE_NOT_FOUND;
    } else if (key->denyWrite && (access & WriteBits) != 0) {
        // denyWrite counts when a handle is asked for, not when it is used. The granted access is
        // kept in the OpenKey, and the value functions test that instead.
        status = ERROR_ACCESS_DENIED;
    } else {
        *result = NewHandle(full, access);
    }
    SetLastResult(status);
    return status;
}

LSTATUS RegCreateKeyExW(HKEY root, LPCWSTR path, DWORD reserved, LPWSTR keyClass,
                        DWORD options, REGSAM access, LPSECURITY_ATTRIBUTES security,
                        HKEY* result, LPDWORD disposition) {
    const std::wstring full = Resolve(root, path);
    LONG fault = ERROR_SUCCESS;
    const bool failed = Record("RegCreateKeyExW", full, access, &fault);
    Argument("Reserved", reserved);
    Argument("lpClass", keyClass);
    Argument("dwOptions", options);
    // Recorded only: the layer keeps no security descriptors, so a new key
    // is as its parent lets it be, as with a null descriptor on Windows.
    Argument("lpSecurityAttributes", security);
    Argument("phkResult", result);
    Argument("lpdwDisposition", disposition);
    if (failed) return fault;
    // Matters only if the call creates something; an existing key is opened whatever this option
    // says.
    const bool isVolatile = (options & REG_OPTION_VOLATILE) != 0;
    LSTATUS status = ERROR_SUCCESS;
    if (full.empty()) {
        status = ERROR_INVALID_HANDLE;
    } else if (reserved != 0 || (options & ~CreateOptions) != 0 || result == nullptr) {
        status = ERROR_INVALID_PARAMETER;
    } else if (const Key* key = FindKey(full); key != nullptr) {
        // An existing key keeps its class and its volatility.
        if (key->denyWrite && (access & WriteBits) != 0) {
            status = ERROR_ACCESS_DENIED;
        } else {
            *result = NewHandle(full, access);
            // The disposition is written only on success, and tells the caller which of the two
            // routes was taken.
            if (disposition != nullptr) *disposition = REG_OPENED_EXISTING_KEY;
        }
    } else {
        // Creating a key needs the right to create sub-keys in its parent,
        // and a key under a volatile one must be volatile too.
        std::wstring parent = full.substr(0, full.rfind(L'\\'));
        while (FindKey(parent) == nullptr) parent = parent.substr(0, parent.rfind(L'\\'));
        // The nearest ancestor that exists. For "hkcu\a\b\c" with only "hkcu\a" stored, the loop
        // steps from "hkcu\a\b" to "hkcu\a". It ends because the roots are always in the map, and
        // an existing root was dealt with by the branch above, so `full` has a backslash to cut
        // at.
        const Key* existing = FindKey(parent);
        // Only this one ancestor is asked; a denyWrite flag further up does not count.
        if (existing->denyWrite) {
            status = ERROR_ACCESS_DENIED;
        } else if (existing->isVolatile && !isVolatile) {
            // A lasting key under a volatile one would lose its parent at RestartRegistry, so the
            // call is refused before anything is created.
            status = ERROR_CHILD_MUST_BE_VOLATILE;
        } else {
            // Every key the call creates, the missing parents too, gets its
            // options; the class is the named key's own.
            for (const std::wstring& created : CreatePath(full)) {
                // With "hkcu\a" stored, a volatile "hkcu\a\b\c" marks "hkcu\a\b" and "hkcu\a\b\c",
                // while "hkcu\a" keeps its own setting.
                S().keys[created].isVolatile = isVolatile;
            }
            if (keyClass != nullptr) S().keys[full].keyClass = keyClass;
            *result = NewHandle(full, access);
            if (disposition != nullptr) *disposition = REG_CREATED_NEW_KEY;
        }
    }
    SetLastResult(status);
    return status;
}

// Serves the usual two-step read: a call with null data learns the size, and a second call with a
// buffer fetches the bytes.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type,
                         LPBYTE data, LPDWORD size) {
    LONG fault = ERROR_SUCCESS;
    const bool failed = Record("RegQueryValueExW", Describe(key, name), 0, &fault);
    Argument("lpReserved", reserved);
    Argument("lpType", type);
    Argument("lpData", data);
    Argument("lpcbData", size);
    // Logged now because the variable is both input and output, and is overwritten with the needed
    // size further down.
    if (size != nullptr) Argument("*lpcbData", *size);
    if (failed) return fault;
    const OpenKey* open = FindOpen(key);
    LSTATUS status = ERROR_SUCCESS;
    if (open == nullptr) {
        status = ERROR_INVALID_HANDLE;
    } else if (reserved != nullptr || (data != nullptr && size == nullptr)) {
        // A buffer without a size is refused, since nothing would say how much fits. A size
        // without a buffer is a plain size query.
        status = ERROR_INVALID_PARAMETER;
    } else if ((open->access & KEY_QUERY_VALUE) == 0) {
        status = ERROR_ACCESS_DENIED;
    } else if (Key* stored = FindKey(open->path); stored == nullptr) {
        status = ERROR_FILE_NOT_FOUND;  // deleted while open
    } else {
        // A null name and an empty one both mean the key's default value, stored under the empty
        // string.
        const auto found = stored->values.find(Lower(name != nullptr ? name : L""));
        if (found == stored->values.end()) {
            status = ERROR_FILE_NOT_FOUND;
        } else {
            const Value& value = found->second;
            const DWORD needed = static_cast<DWORD>(value.data.size());
            if (type != nullptr) *type = value.type;
            // Nothing is copied in part. A value of 6 bytes with *size at 4 gives ERROR_MORE_DATA,
            // leaves the buffer alone and sets *size to 6, so that the caller can try again.
            if (data != nullptr && size != nullptr && *size < needed) {
                status = ERROR_MORE_DATA;
            } else if (data != nullptr) {
                // The bytes go out just as they were stored; no terminator is added to string
                // types.
                std::copy(value.data.begin(), value.data.end(), data);
            }
            // Runs for success, for a size query and for ERROR_MORE_DATA alike; type has been set
            // in all three cases too.
            if (size != nullptr) *size = needed;
        }
    }
    SetLastResult(status);
    return status;
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type,
                       const BYTE* data, DWORD size) {
    LONG fault = ERROR_SUCCESS;
    // The value type goes into the call's access field, as this function has no access mask of its
    // own.
    const bool failed = Record("RegSetValueExW", Describe(key, name), type, &fault);
    Argument("Reserved", reserved);
    Argument("cbData", size);
    if (failed) return fault;
    const OpenKey* open = FindOpen(key);
    LSTATUS status = ERROR_SUCCESS;
    if (open == nullptr) {
        status = ERROR_INVALID_HANDLE;
    } else if (reserved != 0 || (data == nullptr && size != 0)) {
        status = ERROR_INVALID_PARAMETER;
    } else if ((open->access & KEY_SET_VALUE) == 0) {
        status = ERROR_ACCESS_DENIED;
    } else {
        const std::wstring valueName = name != nullptr ? name : L"";
        // The lookup ignores case and adds the value if it is new, so "Run" and "RUN" are one
        // value.
        Value& value = S().keys[open->path].values[Lower(valueName)];
        // The first spelling is kept: writing "Run" and later "RUN" leaves the name "Run" with the
        // newer type and data.
        if (value.name.empty()) value.name = valueName;
        value.type = type;
        value.data.assign(data, data + size);  // nothing for a null pointer and size 0
    }
    SetLastResult(status);
    return status;
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name) {
    Record("RegDeleteValueW", Describe(key, name), 0, nullptr);
    const OpenKey* open = FindOpen(key);
    if (open == nullptr) return ERROR_INVALID_HANDLE;
    Key* stored = FindKey(open->path);
    // erase returns how many values it removed, so 0 means there was none of that name. The null
    // test must stay first, as it guards the use of `stored`.
    if (stored == nullptr || stored->values.erase(Lower(name != nullptr ? name : L"")) == 0) {
        return ERROR_FILE_NOT_FOUND;
    }
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteTreeW(HKEY root, LPCWSTR path) {
    const std::wstring full = Resolve(root, path);
    Record("RegDeleteTreeW", full, 0, nullptr);
    // An unknown handle resolves to an empty path, which names no key, and so ends here as well.
    if (FindKey(full) == nullptr) return ERROR_FILE_NOT_FOUND;
    auto& keys = S().keys;
    for (auto it = keys.begin(); it != keys.end();) {
        // The added backslash keeps siblings out: deleting "hkcu\a" takes "hkcu\a\b" but leaves
        // "hkcu\ab".
        const bool inside = it->first == full || it->first.rfind(full + L"\\", 0) == 0;
        // erase makes the current iterator invalid and returns the next one, so the loop must step
        // through its result.
        it = inside ? keys.erase(it) : std::next(it);
    }
    // Puts back a root that was itself deleted, now empty; otherwise these two lines change
    // nothing. The parent search in RegCreateKeyExW would not end without the roots.
    keys[L"hklm"];
    keys[L"hkcu"];
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
    // The subject is built before the erase below, which frees the OpenKey that holds the path.
    Record("RegCloseKey", Describe(key, nullptr), 0, nullptr);
    auto& open = S().openKeys;
    for (auto it = open.begin(); it != open.end(); ++it) {
        if (reinterpret_cast<HKEY>(it->get()) == key) {
            open.erase(it);
            return ERROR_SUCCESS;
        }
    }
    SetLastResult(ERROR_INVALID_HANDLE);
    return ERROR_INVALID_HANDLE;
}

// Returns the length needed, terminator included, whether or not the text fitted; the caller
// compares it with `size` to tell.
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
    LONG fault = ERROR_SUCCESS;
    if (Record("ExpandEnvironmentStringsW", source, size, &fault)) return 0;
    // %NAME% is replaced by the variable's value; an unknown name, or a lone
    // percent sign, stays as it is.
    const std::wstring text = source;
    std::wstring expanded;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t close =
            text[at] == L'%' ? text.find(L'%', at + 1) : std::wstring::npos;
        if (close != std::wstring::npos) {
            const auto found =
                S().environment.find(Lower(text.substr(at + 1, close - at - 1)));
            if (found != S().environment.end()) {
                // The value goes straight to the output and is not scanned again, so percent signs
                // inside it stay as they are.
                expanded += found->second;
                at = close + 1;
                continue;
            }
            // The closing percent sign is not copied yet, as it may open the next name. In
            // "%no%temp%" with only temp set, "%no" is copied, then the scan resumes at the second
            // sign and expands "%temp%".
            expanded += text.substr(at, close - at);
            at = close;
            continue;
        }
        expanded += text[at++];
    }
    const DWORD needed = static_cast<DWORD>(expanded.size() + 1);
    // "abc" needs 4 units. With a size of 3 the destination is left untouched and 4 is returned.
    if (needed <= size) {
        std::copy(expanded.begin(), expanded.end(), destination);
        destination[expanded.size()] = L'\0';
    }
    SetLastResult(static_cast<long>(needed));
    return needed;
}

BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
    Record("SetEnvironmentVariableW", name, 0, nullptr);
    // A null value removes the variable, so its %NAME% then stays unexpanded; an empty value keeps
    // it, and it expands to nothing.
    if (value == nullptr) {
        S().environment.erase(Lower(name));
    } else {
        S().environment[Lower(name)] = value;
    }
    return TRUE;
}

namespace layer {

void PutKey(const std::wstring& key) { CreatePath(Canonical(key)); }

bool KeyExists(const std::wstring& key) { return FindKey(Canonical(key)) != nullptr; }

// Sets up a value without a handle, a rights check or a logged call. Unlike RegSetValueExW it also
// replaces the stored spelling of the name.
void PutValue(const std::wstring& key, const std::wstring& name, DWORD type,
              const std::vector<unsigned char>& data) {
    const std::wstring path = Canonical(key);
    CreatePath(path);
    Value& value = S().keys[path].values[Lower(name)];
    value.name = name;
    value.type = type;
    value.data = data;
}

void PutString(const std::wstring& key, const std::wstring& name, const std::wstring& text,
               DWORD type) {
    std::vector<unsigned char> data;
    // Each unit is stored as two bytes, low byte first, as Windows keeps strings, followed by a
    // two-byte terminator: "A" becomes 41 00 00 00.
    for (const wchar_t unit : text) {
        data.push_back(static_cast<unsigned char>(unit & 0xFF));
        data.push_back(static_cast<unsigned char>((unit >> 8) & 0xFF));
    }
    data.push_back(0);
    data.push_back(0);
    PutValue(key, name, type, data);
}

// Returns a copy, so later changes to the registry do not reach it. A missing key and a missing
// value give the same default result.
StoredValue GetValue(const std::wstring& key, const std::wstring& name) {
    const Key* stored = FindKey(Canonical(key));
    if (stored == nullptr) return StoredValue();
    const auto found = stored->values.find(Lower(name));
    if (found == stored->values.end()) return StoredValue();
    return StoredValue{true, found->second.type, found->second.data};
}

// Creates the key if needed. The flag covers this key alone, not its existing sub-keys, and
// handles opened earlier keep the access they were granted.
void DenyWrite(const std::wstring& key) {
    const std::wstring path = Canonical(key);
    CreatePath(path);
    S().keys[path].denyWrite = true;
}

int OpenKeyCount() { return static_cast<int>(S().openKeys.size()); }

// Acts out a restart: volatile keys go, and the others keep their values, class and denyWrite
// flag. All handles are freed, so using an old one afterwards gives ERROR_INVALID_HANDLE.
void RestartRegistry() {
    auto& keys = S().keys;
    for (auto it = keys.begin(); it != keys.end();) {
        it = it->second.isVolatile ? keys.erase(it) : std::next(it);
    }
    S().openKeys.clear();
}

// Empty both for a missing key and for a key created without a class.
std::wstring KeyClass(const std::wstring& key) {
    const Key* stored = FindKey(Canonical(key));
    return stored != nullptr ? stored->keyClass : std::wstring();
}

void SetEnvironment(const std::wstring& name, const std::wstring& value) {
    S().environment[Lower(name)] = value;
}

}  // namespace layer
