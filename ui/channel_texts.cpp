/*
 * Builds the dialog's wording by joining fixed fragments around a channel's display name, and
 * converts a channel to opening control states and radio button states back to a channel.
 * HasRadioButton picks between the two forms of the status line.
 */
#include "ui/channel_texts.h"

namespace {

// The fragments carry their own spaces and punctuation at the joins, because the functions below
// append them without adding a separator.
constexpr wchar_t StatusOpening[] = L"You are currently on ";
constexpr wchar_t Article[] = L"the ";
constexpr wchar_t ChannelEnding[] = L" channel";
constexpr wchar_t NoChannel[] = L"NO UPDATE CHANNEL";
constexpr wchar_t StatusClosing[] =
    L". Choose a different channel and click Update, or click Close to stay on this channel.";
constexpr wchar_t SavedOpening[] = L"Your changes have been saved.\nYou are now on the ";
constexpr wchar_t SavedEnding[] = L" branch.";

bool HasRadioButton(Channel channel) {
    return channel == Channel::Dev || channel == Channel::Beta || channel == Channel::Stable;
}

}  // namespace

std::wstring ComposeStatusText(Channel channel) {
    std::wstring text = StatusOpening;
    if (HasRadioButton(channel)) {
        text += Article;
        text += DisplayNameOf(channel);
        text += ChannelEnding;
    } else {
        text += NoChannel;
    }
    text += StatusClosing;
    return text;
}

std::wstring ComposeSavedMessage(Channel channel) {
    std::wstring text = SavedOpening;
    text += DisplayNameOf(channel);
    text += SavedEnding;
    return text;
}

std::optional<Channel> ChannelFromRadioStates(bool stableChecked, bool betaChecked,
                                              bool devChecked) {
    if (stableChecked) return Channel::Stable;
    if (betaChecked) return Channel::Beta;
    if (devChecked) return Channel::Dev;
    return std::nullopt;
}

DialogOpening DialogOpeningFor(Channel channel) {
    // A value other than Unrecognised, Stable, Beta and Dev leaves the choices enabled with no
    // button checked; those states make ChannelFromRadioStates return nullopt.
    const bool recognised = channel != Channel::Unrecognised;
    return DialogOpening{recognised, !recognised, channel == Channel::Stable,
                         channel == Channel::Beta, channel == Channel::Dev};
}
