/*
 * Packs and unpacks string data by shifting pairs of bytes, the reader stopping at the null unit
 * that the writer appends.
 */
#include "channel/registry_data.h"

std::wstring TextFromRegistryData(const unsigned char* data, std::size_t size) {
    std::wstring text;
    text.reserve(size / 2);
    // Testing at + 1 avoids size - 1, which would wrap for size 0; 5 bytes give units at 0 and 2.
    for (std::size_t at = 0; at + 1 < size; at += 2) {
        const wchar_t unit = static_cast<wchar_t>(data[at] | (data[at + 1] << 8));
        if (unit == L'\0') break;
        text.push_back(unit);
    }
    return text;
}

std::vector<unsigned char> RegistryDataFromText(std::wstring_view text) {
    std::vector<unsigned char> data;
    data.reserve((text.size() + 1) * 2);
    for (const wchar_t unit : text) {
        const auto value = static_cast<unsigned int>(unit) & 0xFFFFu;
        data.push_back(static_cast<unsigned char>(value & 0xFFu));
        data.push_back(static_cast<unsigned char>(value >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    return data;
}
