/*
 * Pins down the channel tables and the two steps that turn a stored tag into a channel.
 * NormaliseApValue first reduces variants of a tag to one form, and ChannelFromAp then compares
 * the result exactly. The order matters: the retired tag "1.1-dev" is recognised only after it has
 * been normalised.
 */
#include <gtest/gtest.h>

#include <string>

#include "channel/channel_model.h"
#include "test_platform.h"

namespace {

TEST(ChannelTables, HoldTheUpdaterTagsAndNamesInChannelOrder) {
    // channel | tag | display name
    const struct {
        Channel channel;
        const wchar_t* tag;
        const wchar_t* name;
    } rows[] = {
        {Channel::Unrecognised, L"?", L"?"},
        {Channel::Dev, L"2.0-dev", L"Dev"},
        {Channel::BetaWasDev, L"1.1-dev", L"Beta (was Dev)"},
        {Channel::Beta, L"1.1-beta", L"Beta"},
        {Channel::Stable, L"", L"Stable"},
    };
    int index = 0;
    for (const auto& row : rows) {
        // The tables are indexed by the channel's number, so the enumerators must stay 0 to 4 in
        // this order; moving one without its table entries would pair a channel with another's
        // tag.
        EXPECT_EQ(static_cast<int>(row.channel), index);
        EXPECT_EQ(std::wstring(ChannelApValues[index]), row.tag) << "index " << index;
        EXPECT_EQ(std::wstring(ChannelDisplayNames[index]), row.name) << "index " << index;
        EXPECT_EQ(std::wstring(ApValueOf(row.channel)), row.tag);
        EXPECT_EQ(std::wstring(DisplayNameOf(row.channel)), row.name);
        ++index;
    }
}

// stored tag | after NormaliseApValue | ChannelFromAp of that
struct TagCase {
    const wchar_t* stored;
    const wchar_t* normalised;
    Channel channel;
};

// One "-full" is removed, in lower case, at the very end and only if something stands before it;
// then "1.1-dev" becomes "1.1-beta". So "1.1-dev-full-full" loses one suffix, and the
// "1.1-dev-full" that is left matches no channel.
const TagCase TagCases[] = {
    {L"", L"", Channel::Stable},
    {L"2.0-dev", L"2.0-dev", Channel::Dev},
    {L"2.0-dev-full", L"2.0-dev", Channel::Dev},
    {L"1.1-beta", L"1.1-beta", Channel::Beta},
    {L"1.1-beta-full", L"1.1-beta", Channel::Beta},
    {L"1.1-dev", L"1.1-beta", Channel::Beta},
    {L"1.1-dev-full", L"1.1-beta", Channel::Beta},
    {L"-full", L"-full", Channel::Unrecognised},
    {L"x-full", L"x", Channel::Unrecognised},
    {L"-full-full", L"-full", Channel::Unrecognised},
    {L"1.1-dev-full-full", L"1.1-dev-full", Channel::Unrecognised},
    {L"2.0-dev-FULL", L"2.0-dev-FULL", Channel::Unrecognised},
    {L"1.1-DEV", L"1.1-DEV", Channel::Unrecognised},
    {L"2.0-DEV", L"2.0-DEV", Channel::Unrecognised},
    {L"2.0-dev ", L"2.0-dev ", Channel::Unrecognised},
    {L" 1.1-beta", L" 1.1-beta", Channel::Unrecognised},
    {L"2.0-de", L"2.0-de", Channel::Unrecognised},
    {L"2.0-devx", L"2.0-devx", Channel::Unrecognised},
    {L"?", L"?", Channel::Unrecognised},
    {L"full", L"full", Channel::Unrecognised},
    {L"2.0-dev-full ", L"2.0-dev-full ", Channel::Unrecognised},
};

TEST(ChannelTags, NormaliseThenClassify) {
    for (const TagCase& c : TagCases) {
        const std::wstring normalised = NormaliseApValue(c.stored);
        EXPECT_EQ(normalised, c.normalised) << "stored: " << Narrow(c.stored);
        EXPECT_EQ(ChannelFromAp(normalised), c.channel) << "stored: " << Narrow(c.stored);
    }
}

TEST(ChannelTags, TheRetiredTagIsNeverAChannelOfItsOwn) {
    EXPECT_EQ(ChannelFromAp(L"1.1-dev"), Channel::Unrecognised);
    // The table itself contains "1.1-dev", which normalises to "1.1-beta" and so comes out as
    // Beta, not BetaWasDev.
    for (const wchar_t* tag : ChannelApValues) {
        EXPECT_NE(ChannelFromAp(NormaliseApValue(tag)), Channel::BetaWasDev);
    }
}

TEST(ChannelTags, ATagWithAnEmbeddedNullMatchesNothing) {
    // The explicit length of 9 counts the seven units of the tag, the null and the "x". Without it
    // the string would end at the null and equal the Dev tag.
    const std::wstring tag(L"2.0-dev\0x", 9);
    EXPECT_EQ(ChannelFromAp(tag), Channel::Unrecognised);
}

}  // namespace
