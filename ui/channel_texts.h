#pragma once

// What the channel dialog says and decides, apart from any window: pure
// functions of the channel and of the radio buttons' states.

#include <optional>
#include <string>

#include "channel/channel_model.h"

inline constexpr wchar_t SavedCaption[] = L"Changes were saved";
inline constexpr wchar_t FailureText[] =
    L"Unable to change value. You must be an administrator of this computer\nto run this "
    L"program.";
inline constexpr wchar_t FailureCaption[] = L"Unable to update branch info";
inline constexpr wchar_t WarningText[] =
    L"KEY NOT FOUND\n\nTarvix Quolbe is not installed, or is not using TarvixUpdate for "
    L"updates.";

// The status line: the named form for Dev, Beta and Stable, the no-channel
// form for any other value.
std::wstring ComposeStatusText(Channel channel);

// The text of the box that confirms a stored channel.
std::wstring ComposeSavedMessage(Channel channel);

// The channel of the first checked button in the order Stable, Beta, Dev;
// none when no button is checked.
std::optional<Channel> ChannelFromRadioStates(bool stableChecked, bool betaChecked,
                                              bool devChecked);

// How the dialog opens for the channel read at start-up.
struct DialogOpening {
    bool choicesEnabled;  // Update and the three radio buttons
    bool warn;            // the product is not registered or its tag unknown
    bool stableChecked;
    bool betaChecked;
    bool devChecked;
};
DialogOpening DialogOpeningFor(Channel channel);
