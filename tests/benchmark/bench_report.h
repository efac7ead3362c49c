#pragma once

// What the benchmark found for each program, the arithmetic of its figures
// and its table. No platform calls: the arithmetic is tested natively.

#include <string>
#include <vector>

struct ProgramFigures {
    std::string name;
    std::vector<double> milliseconds;                // one a round, in round order
    std::vector<unsigned long long> peakWorkingSets;  // bytes, one a round
    unsigned long long builtBytes = 0;
    unsigned long long strippedBytes = 0;
};

double Median(std::vector<double> values);

// The programs' indices in the order round `round` starts them: 0, 1, ...,
// count - 1 shifted left by `round`, so that over `count` rounds every
// program starts once in every place.
std::vector<int> StartOrder(int round, int count);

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

// The median of the per-round ratios and its 95% percentile bootstrap
// interval: whole rounds drawn again with replacement `draws` times, from a
// fixed seed, so that the same times always give the same interval.
RatioFigure PairedMedianRatio(const std::vector<double>& numerator,
                              const std::vector<double>& denominator, int draws = 2000);

// The table of the three programs, the utility's ratio against each
// baseline, and the targets: the start-up ratio against `required`, which
// does only what any program showing the dialog must, and the stripped size.
void PrintReport(const ProgramFigures& utility, const ProgramFigures& required,
                 const ProgramFigures& bare);
