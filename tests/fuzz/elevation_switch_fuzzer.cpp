// ContainsElevationSwitch on any text, against a unit-by-unit search, and the
// gate's step for a required elevation, which depends on it alone.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "channel/shared_constants.h"
#include "elevation/elevation_decision.h"
#include "fuzz_support.h"
#include "guarded_units.h"

namespace {

bool NaiveContains(std::wstring_view text, std::wstring_view word) {
    for (std::size_t start = 0; start + word.size() <= text.size(); ++start) {
        std::size_t matched = 0;
        while (matched < word.size() && text[start + matched] == word[matched]) ++matched;
        if (matched == word.size()) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Unterminated and just before a guard page, so that a search past the
    // end faults.
    const GuardedUnits guarded(UnitsOf(data, size));
    const std::wstring_view text = guarded.View();

    const bool expected = NaiveContains(text, ElevationAttemptSwitch);
    FUZZ_CHECK(ContainsElevationSwitch(text) == expected);

    FUZZ_CHECK(GateStepFor(ElevationNeed::Required, text) ==
               (expected ? GateStep::ReportSecondAttempt : GateStep::Relaunch));
    FUZZ_CHECK(GateStepFor(ElevationNeed::NotRequired, text) == GateStep::GoOn);
    FUZZ_CHECK(GateStepFor(ElevationNeed::Undetermined, text) ==
               GateStep::ReportUndetermined);
    return 0;
}
