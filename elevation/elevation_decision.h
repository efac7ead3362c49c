#pragma once

// The elevation gate's decisions, apart from the platform: each stage turns
// one fact the gate has learned into an answer, or lets it go on to learn the
// next. Uses no platform header.

#include <cstdint>
#include <optional>
#include <string_view>

inline constexpr wchar_t UndeterminedText[] = L"Cannot determine if Elevation is required";
inline constexpr wchar_t SecondAttemptText[] = L"Second elevation attempted";
inline constexpr wchar_t RelaunchFailedText[] = L"Elevation attempt failed";

enum class ElevationNeed { Undetermined, NotRequired, Required };

// The system's major version, or none when it could not be had. Windows
// before major version 6 has no elevation. No answer: ask the policy next.
std::optional<ElevationNeed> NeedFromVersion(std::optional<std::uint32_t> majorVersion);

// The policy value "EnableLUA", or none when it could not be read. Only a
// value read as 0 switches User Account Control off. No answer: ask the
// token next.
std::optional<ElevationNeed> NeedFromPolicy(std::optional<std::uint32_t> enableLua);

// Whether the token is fully elevated, or none when it could not be queried.
// Only a per-machine installation needs an elevated process.
ElevationNeed NeedFromToken(std::optional<bool> fullyElevated, bool perMachine);

// The switch's units anywhere in the text, case-sensitively.
bool ContainsElevationSwitch(std::wstring_view argumentText);

enum class GateStep { GoOn, ReportUndetermined, ReportSecondAttempt, Relaunch };

// What the gate does once the need is known; the argument text is looked at
// only when elevation is required.
GateStep GateStepFor(ElevationNeed need, std::wstring_view argumentText);
