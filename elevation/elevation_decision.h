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

// The token's elevation type, as the system numbers TOKEN_ELEVATION_TYPE.
enum class TokenElevationKind : std::uint32_t { Default = 1, Full = 2, Limited = 3 };

// Whether a token of this type counts as elevated. A full token does. A
// default one is the whole token of an account that has no split token: the
// built-in Administrator with approval mode off is elevated, a standard user
// is not. For it the system's own elevation flag decides, and a flag that
// could not be read counts as not elevated. Only a default token is asked.
bool NeedsElevationFlag(TokenElevationKind type);
bool CountsAsElevated(TokenElevationKind type, std::optional<bool> elevationFlag);

// Whether the token counts as elevated, or none when it could not be
// queried. Only a per-machine installation needs an elevated process.
ElevationNeed NeedFromToken(std::optional<bool> elevated, bool perMachine);

// The switch's units anywhere in the text, case-sensitively.
bool ContainsElevationSwitch(std::wstring_view argumentText);

enum class GateStep { GoOn, ReportUndetermined, ReportSecondAttempt, Relaunch };

// What the gate does once the need is known; the argument text is looked at
// only when elevation is required.
GateStep GateStepFor(ElevationNeed need, std::wstring_view argumentText);
