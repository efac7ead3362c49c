/*
 * Pins the wording and the choice logic behind the channel dialog without opening a window. Most
 * tests walk a table of rows, passing the channel or the button states to one function and
 * comparing its result with values spelled out here. The expected texts are written in full rather
 * than built from the program's constants, so a changed word shows up as a failure. No test
 * depends on another, as the functions get all they need through their arguments.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "test_platform.h"
#include "ui/channel_texts.h"

namespace {

// Held as a std::wstring because the rows append it with +, which does not join two plain
// literals.
const std::wstring Closing =
    L". Choose a different channel and click Update, or click Close to stay on this channel.";

// BetaWasDev shares its text with Unrecognised: despite its name it must not be reported as Beta.
TEST(StatusText, NamesTheChannelOrSaysThereIsNone) {
    // channel | status line
    const struct {
        Channel channel;
        std::wstring text;
    } cases[] = {
        {Channel::Stable, L"You are currently on the Stable channel" + Closing},
        {Channel::Beta, L"You are currently on the Beta channel" + Closing},
        {Channel::Dev, L"You are currently on the Dev channel" + Closing},
        {Channel::Unrecognised, L"You are currently on NO UPDATE CHANNEL" + Closing},
        {Channel::BetaWasDev, L"You are currently on NO UPDATE CHANNEL" + Closing},
    };
    for (const auto& c : cases) {
        // Narrow turns the wide text into plain characters for the failure message, with ? for a
        // unit outside printable ASCII.
        EXPECT_EQ(ComposeStatusText(c.channel), c.text) << Narrow(c.text);
    }
}

TEST(SavedMessage, NamesTheBranchOnItsSecondLine) {
    EXPECT_EQ(ComposeSavedMessage(Channel::Dev),
              L"Your changes have been saved.\nYou are now on the Dev branch.");
    EXPECT_EQ(ComposeSavedMessage(Channel::Beta),
              L"Your changes have been saved.\nYou are now on the Beta branch.");
    EXPECT_EQ(ComposeSavedMessage(Channel::Stable),
              L"Your changes have been saved.\nYou are now on the Stable branch.");
}

// Several buttons may arrive checked at once, so the order settles it: with beta and dev both
// checked the result is Beta, and with none checked it is no channel rather than a default.
TEST(RadioStates, TheFirstCheckedInTheOrderStableBetaDevWins) {
    // stable | beta | dev checked -> channel, or none
    const struct {
        bool stable, beta, dev;
        std::optional<Channel> channel;
    } cases[] = {
        {false, false, false, std::nullopt},
        {true, false, false, Channel::Stable},
        {false, true, false, Channel::Beta},
        {false, false, true, Channel::Dev},
        {true, true, true, Channel::Stable},
        {false, true, true, Channel::Beta},
        {true, false, true, Channel::Stable},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChannelFromRadioStates(c.stable, c.beta, c.dev), c.channel)
            << c.stable << c.beta << c.dev;
    }
}

// In these rows the warning shows exactly when the choices are disabled, and then no button is
// checked.
TEST(DialogOpening, FollowsFromTheChannelAlone) {
    // channel | choices enabled | warning | stable, beta, dev checked
    const struct {
        Channel channel;
        bool enabled, warn, stable, beta, dev;
    } cases[] = {
        {Channel::Stable, true, false, true, false, false},
        {Channel::Beta, true, false, false, true, false},
        {Channel::Dev, true, false, false, false, true},
        {Channel::Unrecognised, false, true, false, false, false},
    };
    for (const auto& c : cases) {
        const DialogOpening opening = DialogOpeningFor(c.channel);
        // Five expectations follow for one row; the trace adds the channel's number to whichever
        // of them fails.
        SCOPED_TRACE(static_cast<int>(c.channel));
        EXPECT_EQ(opening.choicesEnabled, c.enabled);
        EXPECT_EQ(opening.warn, c.warn);
        EXPECT_EQ(opening.stableChecked, c.stable);
        EXPECT_EQ(opening.betaChecked, c.beta);
        EXPECT_EQ(opening.devChecked, c.dev);
    }
}

TEST(MessageTexts, AreTheProgramsOwnWords) {
    // Converted to std::wstring so that the characters are compared; two wide pointers would be
    // compared by address.
    EXPECT_EQ(std::wstring(SavedCaption), L"Changes were saved");
    EXPECT_EQ(std::wstring(FailureCaption), L"Unable to update branch info");
    EXPECT_EQ(std::wstring(FailureText),
              L"Unable to change value. You must be an administrator of this computer\n"
              L"to run this program.");
    EXPECT_EQ(std::wstring(WarningText),
              L"KEY NOT FOUND\n\nTarvix Quolbe is not installed, or is not using "
              L"TarvixUpdate for updates.");
}

}  // namespace
