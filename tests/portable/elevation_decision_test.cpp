/*
 * Checks how the need for elevation is worked out, and what the program then does about it. The
 * decision runs in stages: system version, then policy, then the process token, where an empty
 * optional from one of the first two means that the next stage decides. The resulting need,
 * together with the argument text, selects the gate step. The switch in that text marks a process
 * that was already relaunched, which is what keeps a failed elevation from repeating itself.
 * Inputs are plain values, so no test touches the real token or system policy.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "elevation/elevation_decision.h"
#include "test_platform.h"

namespace {

using Need = ElevationNeed;

// An unread version ends in Undetermined, but an unread policy passes the question on to the
// token. Versions 4 and 5 settle it as NotRequired; from 6 on the result is empty. For the policy,
// zero alone settles it, and both 1 and 0xFFFFFFFF pass it on.
TEST(ElevationStages, VersionPolicyAndTokenDecideInTurn) {
    EXPECT_EQ(NeedFromVersion(std::nullopt), Need::Undetermined);
    EXPECT_EQ(NeedFromVersion(4u), Need::NotRequired);
    EXPECT_EQ(NeedFromVersion(5u), Need::NotRequired);
    EXPECT_EQ(NeedFromVersion(6u), std::nullopt);
    EXPECT_EQ(NeedFromVersion(10u), std::nullopt);

    EXPECT_EQ(NeedFromPolicy(0u), Need::NotRequired);
    EXPECT_EQ(NeedFromPolicy(1u), std::nullopt);
    EXPECT_EQ(NeedFromPolicy(0xFFFFFFFFu), std::nullopt);
    EXPECT_EQ(NeedFromPolicy(std::nullopt), std::nullopt);  // unread counts as on

    // elevated | per machine | need
    const struct {
        // Empty means that the token could not be read, which gives Undetermined whether or not
        // the install is per machine. Otherwise elevation is required in one case: not elevated
        // and per machine.
        std::optional<bool> elevated;
        bool perMachine;
        Need need;
    } tokens[] = {
        {std::nullopt, true, Need::Undetermined},  {std::nullopt, false, Need::Undetermined},
        {true, true, Need::NotRequired},           {true, false, Need::NotRequired},
        {false, true, Need::Required},             {false, false, Need::NotRequired},
    };
    for (const auto& t : tokens) {
        // The first value tells an unread token from one that is not elevated, since value_or
        // shows false for both.
        EXPECT_EQ(NeedFromToken(t.elevated, t.perMachine), t.need)
            << t.elevated.has_value() << t.elevated.value_or(false) << t.perMachine;
    }
}

TEST(ElevationStages, ADefaultTokenCountsAsElevatedOnlyWhenTheSystemSaysSo) {
    using Kind = TokenElevationKind;
    // token type | its elevation flag (none: not read) | per machine | need
    const struct {
        Kind type;
        std::optional<bool> flag;
        bool perMachine;
        Need need;
    } cases[] = {
        // The built-in Administrator with approval mode off.
        {Kind::Default, true, true, Need::NotRequired},
        {Kind::Default, true, false, Need::NotRequired},
        // A standard user: the consent prompt asks for an administrator.
        {Kind::Default, false, true, Need::Required},
        {Kind::Default, false, false, Need::NotRequired},
        // The flag could not be read: a default token is not elevated.
        {Kind::Default, std::nullopt, true, Need::Required},
        {Kind::Default, std::nullopt, false, Need::NotRequired},
        // A split token's type decides alone, whatever a flag would say.
        {Kind::Full, std::nullopt, true, Need::NotRequired},
        {Kind::Full, false, true, Need::NotRequired},
        {Kind::Limited, std::nullopt, true, Need::Required},
        {Kind::Limited, true, true, Need::Required},
        {Kind::Limited, true, false, Need::NotRequired},
        // A type the system never reports counts as not elevated.
        {static_cast<Kind>(0), true, true, Need::Required},
        {static_cast<Kind>(7), true, true, Need::Required},
    };
    for (const auto& c : cases) {
        // Runs both steps as a chain, so a row covers their combined effect. A default token with
        // no flag, per machine, first counts as not elevated and then gives Required.
        const Need need = NeedFromToken(CountsAsElevated(c.type, c.flag), c.perMachine);
        EXPECT_EQ(need, c.need) << "type " << static_cast<int>(c.type) << ", flag "
                                << (c.flag ? (*c.flag ? "elevated" : "not elevated") : "none")
                                << ", per machine " << c.perMachine;
    }
    // The flag has to be read for a default token alone, which agrees with the rows above where
    // Full and Limited ignore it.
    EXPECT_TRUE(NeedsElevationFlag(Kind::Default));
    EXPECT_FALSE(NeedsElevationFlag(Kind::Full));
    EXPECT_FALSE(NeedsElevationFlag(Kind::Limited));
}

// The match is a case-sensitive substring search, not a parse of arguments: surrounding quotes or
// letters do no harm, while a quote inside the switch breaks it. The last row passes its length,
// 12 units, a null and 7 more, because construction from the pointer alone would stop at the null.
TEST(ElevationSwitch, IsFoundAsTheExactUnitsAnywhere) {
    // argument text | contains the switch
    const struct {
        std::wstring text;
        bool found;
    } cases[] = {
        {L"--elevation-attempt", true},
        {L"--elevation-attempts", true},
        {L"---elevation-attempt", true},
        {L"\"--elevation-attempt\"", true},
        {L"x --elevation-attempt y", true},
        {L"a--elevation-attemptb", true},
        {L"--Elevation-Attempt", false},
        {L"--ELEVATION-ATTEMPT", false},
        {L"-elevation-attempt", false},
        {L"--elevation attempt", false},
        {L"--elevation-attemp", false},
        {L"--elevation-\"attempt\"", false},
        {L"", false},
        {L"--elevation", false},
        {std::wstring(L"--elevation-\0attempt", 20), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ContainsElevationSwitch(c.text), c.found) << Narrow(c.text);
    }
}

TEST(ElevationSwitch, IsFoundAtTheEndOfAHugeText) {
    // 4 << 20 gives 4,194,304 quote marks, so the switch added below starts at that index. A
    // search that capped the length it looks at would miss it.
    std::wstring text(4 << 20, L'"');
    EXPECT_FALSE(ContainsElevationSwitch(text));
    text += L"--elevation-attempt";
    EXPECT_TRUE(ContainsElevationSwitch(text));
}

// The switch matters only when elevation is required: there it turns Relaunch into
// ReportSecondAttempt, which stops an endless chain of relaunches. An undetermined need is
// reported either way.
TEST(GateSteps, FollowTheNeedAndTheSwitch) {
    // need | switch in the text | step
    const struct {
        Need need;
        const wchar_t* text;
        GateStep step;
    } cases[] = {
        {Need::Undetermined, L"", GateStep::ReportUndetermined},
        {Need::Undetermined, L"--elevation-attempt", GateStep::ReportUndetermined},
        {Need::NotRequired, L"", GateStep::GoOn},
        {Need::NotRequired, L"--elevation-attempt", GateStep::GoOn},
        {Need::Required, L"--elevation-attempt", GateStep::ReportSecondAttempt},
        {Need::Required, L"", GateStep::Relaunch},
        {Need::Required, L"--other", GateStep::Relaunch},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GateStepFor(c.need, c.text), c.step)
            << static_cast<int>(c.need) << " " << Narrow(c.text);
    }
}

TEST(GateTexts, AreTheProgramsOwnWords) {
    EXPECT_EQ(std::wstring(UndeterminedText), L"Cannot determine if Elevation is required");
    EXPECT_EQ(std::wstring(SecondAttemptText), L"Second elevation attempted");
    EXPECT_EQ(std::wstring(RelaunchFailedText), L"Elevation attempt failed");
}

}  // namespace
