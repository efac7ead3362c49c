#include "bench_report.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <utility>

namespace {

constexpr double RatioTarget = 1.05;
constexpr unsigned long long StrippedSizeTarget = 128 * 1024;

double Kib(double bytes) { return bytes / 1024.0; }

void PrintRow(const ProgramFigures& program) {
    std::vector<double> peaks(program.peakWorkingSets.begin(), program.peakWorkingSets.end());
    const auto [fastest, slowest] =
        std::minmax_element(program.milliseconds.begin(), program.milliseconds.end());
    std::printf("%-14s %4zu %11.1f %7.1f-%-7.1f %12.0f %12.1f %12.1f\n", program.name.c_str(),
                program.milliseconds.size(), Median(program.milliseconds), *fastest, *slowest,
                Kib(Median(peaks)), Kib(static_cast<double>(program.builtBytes)),
                Kib(static_cast<double>(program.strippedBytes)));
}

const char* Verdict(bool met) { return met ? "met" : "NOT met"; }

std::vector<double> Resampled(const std::vector<double>& values, std::mt19937& random) {
    std::uniform_int_distribution<std::size_t> pick(0, values.size() - 1);
    std::vector<double> drawn(values.size());
    for (double& value : drawn) value = values[pick(random)];
    return drawn;
}

// How far the ratio of medians moves when each program's starts are drawn
// again with replacement: a percentile bootstrap, seeded so that the same
// times always give the same interval.
std::pair<double, double> RatioInterval95(const ProgramFigures& utility,
                                          const ProgramFigures& baseline) {
    constexpr int Draws = 2000;
    std::mt19937 random(20261220);
    std::vector<double> ratios;
    ratios.reserve(Draws);
    for (int draw = 0; draw < Draws; ++draw) {
        const double utilityMedian = Median(Resampled(utility.milliseconds, random));
        ratios.push_back(utilityMedian / Median(Resampled(baseline.milliseconds, random)));
    }
    std::sort(ratios.begin(), ratios.end());
    return {ratios[Draws * 25 / 1000], ratios[Draws * 975 / 1000 - 1]};
}

}  // namespace

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void PrintReport(const ProgramFigures& utility, const ProgramFigures& baseline) {
    std::printf("%-14s %4s %11s %15s %12s %12s %12s\n", "program", "runs", "median ms",
                "range ms", "peak WS KiB", "exe KiB", "stripped KiB");
    PrintRow(utility);
    PrintRow(baseline);

    const double ratio = Median(utility.milliseconds) / Median(baseline.milliseconds);
    const auto [low, high] = RatioInterval95(utility, baseline);
    std::printf("\nstart-up ratio utility/baseline: %.3f (target at most %.2f: %s)\n", ratio,
                RatioTarget, Verdict(ratio <= RatioTarget));
    std::printf("  95%% bootstrap interval of the ratio: %.3f-%.3f\n", low, high);
    std::printf("stripped utility: %.1f KiB (target at most %llu KiB: %s)\n",
                Kib(static_cast<double>(utility.strippedBytes)), StrippedSizeTarget / 1024,
                Verdict(utility.strippedBytes <= StrippedSizeTarget));
    std::fflush(stdout);
}
