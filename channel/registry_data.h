#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Conversions between string values and the raw bytes that the registry
// stores for them: UTF-16 units, least significant byte first, so the same
// bytes come out whatever the width of wchar_t.

// The text of `size` bytes of string data: whole units only (an odd last
// byte is ignored), up to the first null unit or the end of the data.
// Reads nothing past data + size.
std::wstring TextFromRegistryData(const unsigned char* data, std::size_t size);

// String data for `text`: its units followed by one null unit.
std::vector<unsigned char> RegistryDataFromText(std::wstring_view text);
