#include "channel/channel_store.h"

#include <utility>
#include <vector>

#include "channel/registry_data.h"
#include "channel/registry_key.h"
#include "channel/shared_constants.h"

HKEY InstallRoot = nullptr;
std::wstring CurrentAp;

namespace {

bool IsRegisteredUnder(HKEY root) {
    RegistryKey clients;
    return clients.Open(root, ClientsKeyPath, KEY_READ);
}

}  // namespace

void LoadCurrentChannel() {
    if (IsRegisteredUnder(HKEY_LOCAL_MACHINE)) {
        InstallRoot = HKEY_LOCAL_MACHINE;
    } else if (IsRegisteredUnder(HKEY_CURRENT_USER)) {
        InstallRoot = HKEY_CURRENT_USER;
    } else {
        InstallRoot = nullptr;
        CurrentAp = ApValueOf(Channel::Unrecognised);
        return;
    }

    // Neither result is tested: a key that did not open fails the read, and
    // any failed read leaves the tag empty.
    std::wstring ap;
    RegistryKey clientState;
    clientState.Open(InstallRoot, ClientStateKeyPath, KEY_READ);
    clientState.ReadStringValue(ApValueName, ap);
    CurrentAp = NormaliseApValue(std::move(ap));
}

bool WriteChannel(Channel channel) {
    if (InstallRoot == nullptr) return false;

    RegistryKey clientState;
    if (!clientState.Create(InstallRoot, ClientStateKeyPath, KEY_WRITE)) return false;

    // The tag and its null unit: Stable stores the empty string, not nothing.
    const std::vector<unsigned char> data = RegistryDataFromText(ApValueOf(channel));
    return RegSetValueExW(clientState.Handle(), ApValueName, 0, REG_SZ, data.data(),
                          static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
}
