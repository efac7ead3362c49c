/*
 * Turns a raw tag into a channel in two steps: the tag is normalised first, because classification
 * then compares whole strings.
 */
#include "channel/channel_model.h"

#include "channel/shared_constants.h"

std::wstring NormaliseApValue(std::wstring value) {
    const std::wstring_view suffix = FullSuffix;
    // "2.0-dev-full" becomes "2.0-dev", while a bare "-full" stays whole and classifies as
    // Unrecognised.
    if (value.size() > suffix.size() &&
        std::wstring_view(value).substr(value.size() - suffix.size()) == suffix) {
        value.resize(value.size() - suffix.size());
    }
    if (value == ApValueOf(Channel::BetaWasDev)) {
        value = ApValueOf(Channel::Beta);
    }
    return value;
}

Channel ChannelFromAp(std::wstring_view ap) {
    if (ap.empty()) return Channel::Stable;
    if (ap == ApValueOf(Channel::Dev)) return Channel::Dev;
    if (ap == ApValueOf(Channel::Beta)) return Channel::Beta;
    return Channel::Unrecognised;
}
