/*
 * Checks the conversion between raw registry bytes and wide text in both directions, on byte
 * arrays alone, with no registry involved. Reading must cope with data that is empty, odd in
 * length or lacks a null, while writing gives one fixed form.
 */
#include <gtest/gtest.h>

#include <vector>

#include "channel/registry_data.h"
#include "test_platform.h"

namespace {

// raw bytes | text
struct DecodeCase {
    std::vector<unsigned char> bytes;
    std::wstring text;
};

TEST(RegistryData, TextStopsAtTheFirstNullOrTheEndOfTheData) {
    const DecodeCase cases[] = {
        {{}, L""},
        {{0, 0}, L""},
        {{'a', 0}, L"a"},
        {{'a', 0, 'b'}, L"a"},                 // odd last byte ignored
        {{'a'}, L""},
        {{'a', 0, 0, 0, 'b', 0}, L"a"},        // embedded null ends the text
        {{0x10, 0x04, 0x4F, 0x04}, L"\x0410\x044F"},  // Cyrillic, least significant first
        {{0xFF, 0xFF, 0, 0}, L"\xFFFF"},
    };
    for (const DecodeCase& c : cases) {
        // For the empty row data() may be null, so a size of zero must be enough to keep the
        // pointer unread.
        EXPECT_EQ(TextFromRegistryData(c.bytes.data(), c.bytes.size()), c.text)
            << "bytes: " << c.bytes.size();
    }
}

TEST(RegistryData, ReadsNothingPastTheGivenSize) {
    // Four bytes cover two units; the x after them would show up in the text if the size were
    // overrun.
    const unsigned char bytes[] = {'o', 0, 'k', 0, 'x', 0};
    EXPECT_EQ(TextFromRegistryData(bytes, 4), L"ok");
    EXPECT_EQ(TextFromRegistryData(nullptr, 0), L"");
}

TEST(RegistryData, StringDataIsTheUnitsAndOneNull) {
    EXPECT_EQ(RegistryDataFromText(L""), (std::vector<unsigned char>{0, 0}));
    EXPECT_EQ(RegistryDataFromText(L"2.0-dev"), Utf16(L"2.0-dev"));
    EXPECT_EQ(RegistryDataFromText(L"\x0410"), (std::vector<unsigned char>{0x10, 0x04, 0, 0}));
}

}  // namespace
