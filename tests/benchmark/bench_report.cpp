/*
 * Turns the recorded times of three programs into a printed table, ratios and verdicts on two
 * targets. PrintReport drives it: both ratios come from PairedMedianRatio before anything is
 * printed, then the rows, the ratio lines and the verdicts follow. A ratio pairs times by their
 * index, so the vectors must stay in round order up to RoundRatios; sorting happens only on copies
 * or on the resampled medians. No state is kept between calls, and the random generator is seeded
 * afresh in each.
 */
#include "bench_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

namespace {

constexpr unsigned long long StrippedSizeTarget = 128 * 1024;

double Kib(double bytes) { return bytes / 1024.0; }

void PrintRow(const ProgramFigures& program) {
    std::vector<double> peaks(program.peakWorkingSets.begin(), program.peakWorkingSets.end());
    // Dereferencing the two iterators needs at least one time; PrintReport gets here only after
    // PairedMedianRatio has refused empty vectors.
    const auto [fastest, slowest] =
        std::minmax_element(program.milliseconds.begin(), program.milliseconds.end());
    std::printf("%-16s %4zu %11.1f %7.1f-%-7.1f %12.0f %12.1f %12.1f\n", program.name.c_str(),
                program.milliseconds.size(), Median(program.milliseconds), *fastest, *slowest,
                Kib(Median(peaks)), Kib(static_cast<double>(program.builtBytes)),
                Kib(static_cast<double>(program.strippedBytes)));
}

void PrintRatio(const ProgramFigures& utility, const ProgramFigures& baseline,
                const RatioFigure& ratio) {
    std::printf("%s/%s: %.3f (95%% interval %.3f-%.3f)\n", utility.name.c_str(),
                baseline.name.c_str(), ratio.median, ratio.low, ratio.high);
}

const char* Verdict(bool met) { return met ? "met" : "NOT met"; }

}  // namespace

std::string StartupVerdict(const RatioFigure& ratio) {
    const char* verdict = "undecided";
    const char* where = "the interval straddles it";
    // The target itself counts as within: an interval of 0.9 to 1.05 is met, while 1.05 to 1.2 is
    // undecided, since its low end is not above 1.05.
    if (ratio.high <= StartupRatioTarget) {
        verdict = "met";
        where = "the whole interval is within it";
    } else if (ratio.low > StartupRatioTarget) {
        verdict = "NOT met";
        where = "the whole interval is over it";
    }
    char figures[96];
    std::snprintf(figures, sizeof figures, " (%.3f, 95%% interval %.3f-%.3f: ", ratio.median,
                  ratio.low, ratio.high);
    return std::string(verdict) + figures + where + ")";
}

// Taken by value because the sort would otherwise destroy the caller's round order. An empty
// vector would index before its start. For 100, 110, 120, 130 middle is 2, giving (110 + 120) / 2
// = 115.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::array<int, 3> StartOrder(int round) {
    static constexpr std::array<int, 3> Orders[StartOrderCycle] = {
        {0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};
    // In C++ the remainder of a negative number is negative, so the cycle is added and reduced
    // again: round -1 gives -1, then 5, the last order.
    return Orders[(round % StartOrderCycle + StartOrderCycle) % StartOrderCycle];
}

std::vector<double> RoundRatios(const std::vector<double>& numerator,
                                const std::vector<double>& denominator) {
    std::vector<double> ratios(numerator.size());
    for (std::size_t round = 0; round < numerator.size(); ++round) {
        // Indexes both vectors by the numerator's length, so the caller must have checked that
        // they match.
        ratios[round] = numerator[round] / denominator[round];
    }
    return ratios;
}

bool PairedMedianRatio(const std::vector<double>& numerator,
                       const std::vector<double>& denominator, RatioFigure& figure,
                       int draws) {
    if (numerator.empty() || numerator.size() != denominator.size() || draws < MinimumDraws) {
        return false;
    }
    // The comparison already rejects NaN; isfinite is there for infinity.
    const auto positive = [](double time) { return std::isfinite(time) && time > 0; };
    if (!std::all_of(numerator.begin(), numerator.end(), positive) ||
        !std::all_of(denominator.begin(), denominator.end(), positive)) {
        return false;
    }
    // Drawing a round draws both of its times: the ratio is all of it that
    // the resample needs.
    const std::vector<double> ratios = RoundRatios(numerator, denominator);
    std::mt19937 random(20261221);
    // Both bounds are inclusive, hence the minus one, which would wrap round if empty input had
    // not been refused above.
    std::uniform_int_distribution<std::size_t> pickRound(0, ratios.size() - 1);
    std::vector<double> medians(static_cast<std::size_t>(draws));
    std::vector<double> drawn(ratios.size());
    for (double& median : medians) {
        for (double& ratio : drawn) ratio = ratios[pickRound(random)];
        median = Median(drawn);
    }
    std::sort(medians.begin(), medians.end());
    const auto count = static_cast<std::size_t>(draws);
    // With 2000 draws these are indexes 50 and 1949, leaving 50 medians outside at each end.
    // Multiplying before dividing keeps the integer arithmetic from giving zero.
    figure = {Median(ratios), medians[count * 25 / 1000], medians[count * 975 / 1000 - 1]};
    return true;
}

bool PrintReport(const ProgramFigures& utility, const ProgramFigures& required,
                 const ProgramFigures& bare) {
    RatioFigure againstRequired, againstBare;
    if (!PairedMedianRatio(utility.milliseconds, required.milliseconds, againstRequired) ||
        !PairedMedianRatio(utility.milliseconds, bare.milliseconds, againstBare)) {
        return false;
    }
    std::printf("%-16s %4s %11s %15s %12s %12s %12s\n", "program", "runs", "median ms",
                "range ms", "peak WS KiB", "exe KiB", "stripped KiB");
    PrintRow(utility);
    PrintRow(required);
    PrintRow(bare);

    std::printf("\nstart-up ratios, median of the %zu per-round ratios, whole rounds "
                "resampled for the interval:\n",
                utility.milliseconds.size());
    PrintRatio(utility, required, againstRequired);
    PrintRatio(utility, bare, againstBare);

    std::printf("\nstart-up target, %s/%s at most %.2f: %s\n", utility.name.c_str(),
                required.name.c_str(), StartupRatioTarget,
                StartupVerdict(againstRequired).c_str());
    std::printf("size target, stripped %s at most %llu KiB: %s (%.1f KiB)\n",
                utility.name.c_str(), StrippedSizeTarget / 1024,
                Verdict(utility.strippedBytes <= StrippedSizeTarget),
                Kib(static_cast<double>(utility.strippedBytes)));
    std::fflush(stdout);
    return true;
}
