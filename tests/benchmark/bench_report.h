#pragma once

// What the benchmark found for each program, the arithmetic of its figures
// and its table. No platform calls: the arithmetic is tested natively.

#include <array>
#include <string>
#include <vector>

struct ProgramFigures {
    std::string name;
    std::vector<double> milliseconds;                // one a round, in round order
    std::vector<unsigned long long> peakWorkingSets;  // bytes, one a round
    unsigned long long builtBytes = 0;
    unsigned long long strippedBytes = 0;
};

// Of at least one value.
double Median(std::vector<double> values);

// The three programs' indices (0, 1, 2) in the order round `round` starts
// them: the six orders of three in turn, the three turns of 0 1 2, then the
// three of 0 2 1, and again. Over every six rounds, and reading on from the
// last start of one round to the first of the next, every program follows
// every other three times and never itself, so that what one start leaves
// behind weighs on each alike; each program takes each place twice, and
// each starts before each other in three of the six. Round -1, the one
// before the first, is the sixth order: the starts before round 0 go in it.
constexpr int StartOrderCycle = 6;
std::array<int, 3> StartOrder(int round);

// numerator[i] / denominator[i]: each round's ratio, the two starts of a
// round having run on the machine in the same state. Both have one time a
// round.
std::vector<double> RoundRatios(const std::vector<double>& numerator,
                                const std::vector<double>& denominator);

struct RatioFigure {
    double median = 0;  // of the per-round ratios
    double low = 0;     // 95% interval of that median
    double high = 0;
};

// Fewest draws whose 2.5% and 97.5% tails each hold at least one draw.
constexpr int MinimumDraws = 40;

// The median of the per-round ratios and its 95% percentile bootstrap
// interval: whole rounds drawn again with replacement `draws` times, from a
// fixed seed, so that the same times always give the same interval. False,
// with `figure` left as it was, for what has no such figure: no rounds, the
// two programs' rounds not the same in number, a time that is not a
// positive number, or fewer than MinimumDraws draws.
bool PairedMedianRatio(const std::vector<double>& numerator,
                       const std::vector<double>& denominator, RatioFigure& figure,
                       int draws = 2000);

// The start-up target, a ratio of at most 1.05 against the program that
// does only what any program showing the dialog must.
inline constexpr double StartupRatioTarget = 1.05;

// The verdict on the start-up target from the ratio and its interval, with
// the figures: "met" only when the whole interval lies within the target,
// "NOT met" when the whole interval lies over it, and "undecided" when the
// interval straddles it, whichever side the median is on.
std::string StartupVerdict(const RatioFigure& ratio);

// The table of the three programs, the utility's ratio against each
// baseline, and the targets: the start-up ratio against `required`, which
// does only what any program showing the dialog must, and the stripped size.
// False, having printed nothing, when the times give no ratio.
bool PrintReport(const ProgramFigures& utility, const ProgramFigures& required,
                 const ProgramFigures& bare);
