// TextFromRegistryData on raw bytes of any count, odd or even, with or
// without nulls, and RegistryDataFromText on what it decodes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "channel/registry_data.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Exactly sized, so that reading past data + size is caught.
    const auto bytes = std::make_unique<unsigned char[]>(size);
    if (size > 0) std::memcpy(bytes.get(), data, size);

    const std::wstring text = TextFromRegistryData(bytes.get(), size);

    FUZZ_CHECK(text.size() <= size / 2);
    for (const wchar_t unit : text) {
        FUZZ_CHECK(unit != L'\0');
        FUZZ_CHECK(static_cast<std::uint32_t>(unit) <= 0xFFFFu);
    }
    // Decoding stops at a null unit or at the last whole unit, nowhere else.
    const std::size_t decoded = text.size() * 2;
    FUZZ_CHECK(decoded + 1 >= size || (data[decoded] == 0 && data[decoded + 1] == 0));

    // Encoding gives back the bytes decoded, then one null unit.
    const std::vector<unsigned char> encoded = RegistryDataFromText(text);
    FUZZ_CHECK(encoded.size() == decoded + 2);
    FUZZ_CHECK(std::memcmp(encoded.data(), data, decoded) == 0);
    FUZZ_CHECK(encoded[decoded] == 0 && encoded[decoded + 1] == 0);
    return 0;
}
