#pragma once

#include <string>
#include <string_view>

// The update channels. The values index ChannelApValues and
// ChannelDisplayNames.
enum class Channel : int {
    Unrecognised = 0,
    Dev = 1,
    BetaWasDev = 2,
    Beta = 3,
    Stable = 4,
};

// Tag that the updater keeps in "ap" for each channel.
inline constexpr const wchar_t* ChannelApValues[] = {
    L"?", L"2.0-dev", L"1.1-dev", L"1.1-beta", L"",
};

// Name under which the dialog shows each channel.
inline constexpr const wchar_t* ChannelDisplayNames[] = {
    L"?", L"Dev", L"Beta (was Dev)", L"Beta", L"Stable",
};

inline const wchar_t* ApValueOf(Channel channel) {
    return ChannelApValues[static_cast<int>(channel)];
}

inline const wchar_t* DisplayNameOf(Channel channel) {
    return ChannelDisplayNames[static_cast<int>(channel)];
}

// Drops one trailing FullSuffix (only from a value longer than it), then
// reads the retired "1.1-dev" tag as Beta's.
std::wstring NormaliseApValue(std::wstring value);

// Whole-string, case-sensitive classification of a normalised tag. Never
// yields Channel::BetaWasDev.
Channel ChannelFromAp(std::wstring_view ap);
