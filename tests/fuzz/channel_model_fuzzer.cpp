// NormaliseApValue and ChannelFromAp on any value. Normalising is not
// idempotent ("1.1-dev-full-full" gives "1.1-dev-full", then "1.1-beta"), so
// each call is checked against the rule on its own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "channel/channel_model.h"
#include "channel/shared_constants.h"
#include "fuzz_support.h"

namespace {

const std::wstring_view Suffix = FullSuffix;
const std::wstring_view RetiredTag = L"1.1-dev";
const std::wstring_view BetaTag = L"1.1-beta";

bool EndsWith(std::wstring_view text, std::wstring_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The tag as the updater would read it: one suffix off, the retired tag
// renamed.
std::wstring ExpectedNormalised(std::wstring_view value) {
    if (value.size() > Suffix.size() && EndsWith(value, Suffix)) {
        value.remove_suffix(Suffix.size());
    }
    return std::wstring(value == RetiredTag ? BetaTag : value);
}

Channel ExpectedChannel(std::wstring_view ap) {
    if (ap.empty()) return Channel::Stable;
    if (ap == L"2.0-dev") return Channel::Dev;
    if (ap == BetaTag) return Channel::Beta;
    return Channel::Unrecognised;
}

void CheckChannel(std::wstring_view ap) {
    const Channel channel = ChannelFromAp(ap);
    FUZZ_CHECK(channel != Channel::BetaWasDev);
    FUZZ_CHECK(channel == ExpectedChannel(ap));
    // Every recognised channel reads back from its own tag.
    FUZZ_CHECK(channel == Channel::Unrecognised || ap == ApValueOf(channel));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring value = UnitsOf(data, size);
    const std::wstring normalised = NormaliseApValue(value);

    FUZZ_CHECK(normalised == ExpectedNormalised(value));
    // A prefix of the value (all of it, or all but one suffix) or the rename.
    FUZZ_CHECK(normalised == BetaTag || value.compare(0, normalised.size(), normalised) == 0);
    FUZZ_CHECK(normalised.size() + Suffix.size() >= value.size());
    FUZZ_CHECK(normalised != RetiredTag);

    CheckChannel(value);
    CheckChannel(normalised);
    return 0;
}
