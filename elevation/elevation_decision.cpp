/*
 * Decides from plain values whether elevation is needed and what the gate then does. The version
 * and policy stages may return no answer, which passes the question to the next stage, while the
 * token stage always answers. The resulting need, with the argument text, selects the gate's step.
 */
#include "elevation/elevation_decision.h"

#include "channel/shared_constants.h"

std::optional<ElevationNeed> NeedFromVersion(std::optional<std::uint32_t> majorVersion) {
    if (!majorVersion) return ElevationNeed::Undetermined;
    // Major version 5 ends here; 6 and 10 go on to the policy.
    if (*majorVersion < 6) return ElevationNeed::NotRequired;
    return std::nullopt;
}

std::optional<ElevationNeed> NeedFromPolicy(std::optional<std::uint32_t> enableLua) {
    // An unreadable policy goes on to the token just as a nonzero value does.
    if (enableLua && *enableLua == 0) return ElevationNeed::NotRequired;
    return std::nullopt;
}

bool NeedsElevationFlag(TokenElevationKind type) { return type == TokenElevationKind::Default; }

bool CountsAsElevated(TokenElevationKind type, std::optional<bool> elevationFlag) {
    if (type == TokenElevationKind::Full) return true;
    // A Limited token yields false whatever flag is passed.
    return NeedsElevationFlag(type) && elevationFlag.value_or(false);
}

ElevationNeed NeedFromToken(std::optional<bool> elevated, bool perMachine) {
    if (!elevated) return ElevationNeed::Undetermined;
    if (*elevated || !perMachine) return ElevationNeed::NotRequired;
    return ElevationNeed::Required;
}

bool ContainsElevationSwitch(std::wstring_view argumentText) {
    return argumentText.find(ElevationAttemptSwitch) != std::wstring_view::npos;
}

GateStep GateStepFor(ElevationNeed need, std::wstring_view argumentText) {
    switch (need) {
    case ElevationNeed::Undetermined:
        return GateStep::ReportUndetermined;
    case ElevationNeed::NotRequired:
        return GateStep::GoOn;
    case ElevationNeed::Required:
        break;
    }
    // One chain of processes relaunches at most once.
    return ContainsElevationSwitch(argumentText) ? GateStep::ReportSecondAttempt
                                                 : GateStep::Relaunch;
}
