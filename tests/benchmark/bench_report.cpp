#include "bench_report.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace {

constexpr double RatioTarget = 1.05;
constexpr unsigned long long StrippedSizeTarget = 128 * 1024;

double Kib(double bytes) { return bytes / 1024.0; }

void PrintRow(const ProgramFigures& program) {
    std::vector<double> peaks(program.peakWorkingSets.begin(), program.peakWorkingSets.end());
    const auto [fastest, slowest] =
        std::minmax_element(program.milliseconds.begin(), program.milliseconds.end());
    std::printf("%-16s %4zu %11.1f %7.1f-%-7.1f %12.0f %12.1f %12.1f\n", program.name.c_str(),
                program.milliseconds.size(), Median(program.milliseconds), *fastest, *slowest,
                Kib(Median(peaks)), Kib(static_cast<double>(program.builtBytes)),
                Kib(static_cast<double>(program.strippedBytes)));
}

void PrintRatio(const ProgramFigures& utility, const ProgramFigures& baseline) {
    const RatioFigure ratio = PairedMedianRatio(utility.milliseconds, baseline.milliseconds);
    std::printf("%s/%s: %.3f (95%% interval %.3f-%.3f)\n", utility.name.c_str(),
                baseline.name.c_str(), ratio.median, ratio.low, ratio.high);
}

const char* Verdict(bool met) { return met ? "met" : "NOT met"; }

// Where the interval lies, so that a verdict is not read as surer than it is.
const char* IntervalAgainstTarget(const RatioFigure& ratio) {
    if (ratio.high <= RatioTarget) return "the whole interval is within it";
    if (ratio.low > RatioTarget) return "the whole interval is over it";
    return "the interval straddles it";
}

}  // namespace

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::vector<int> StartOrder(int round, int count) {
    std::vector<int> order(count);
    for (int place = 0; place < count; ++place) order[place] = (round + place) % count;
    return order;
}

std::vector<double> RoundRatios(const std::vector<double>& numerator,
                                const std::vector<double>& denominator) {
    std::vector<double> ratios(numerator.size());
    for (std::size_t round = 0; round < numerator.size(); ++round) {
        ratios[round] = numerator[round] / denominator[round];
    }
    return ratios;
}

RatioFigure PairedMedianRatio(const std::vector<double>& numerator,
                              const std::vector<double>& denominator, int draws) {
    // Drawing a round draws both of its times: the ratio is all of it that
    // the resample needs.
    const std::vector<double> ratios = RoundRatios(numerator, denominator);
    std::mt19937 random(20261221);
    std::uniform_int_distribution<std::size_t> pickRound(0, ratios.size() - 1);
    std::vector<double> medians(draws);
    std::vector<double> drawn(ratios.size());
    for (double& median : medians) {
        for (double& ratio : drawn) ratio = ratios[pickRound(random)];
        median = Median(drawn);
    }
    std::sort(medians.begin(), medians.end());
    return {Median(ratios), medians[draws * 25 / 1000], medians[draws * 975 / 1000 - 1]};
}

void PrintReport(const ProgramFigures& utility, const ProgramFigures& required,
                 const ProgramFigures& bare) {
    std::printf("%-16s %4s %11s %15s %12s %12s %12s\n", "program", "runs", "median ms",
                "range ms", "peak WS KiB", "exe KiB", "stripped KiB");
    PrintRow(utility);
    PrintRow(required);
    PrintRow(bare);

    std::printf("\nstart-up ratios, median of the %zu per-round ratios, whole rounds "
                "resampled for the interval:\n",
                utility.milliseconds.size());
    PrintRatio(utility, required);
    PrintRatio(utility, bare);

    const RatioFigure target = PairedMedianRatio(utility.milliseconds, required.milliseconds);
    std::printf("\nstart-up target, %s/%s at most %.2f: %s (%.3f, 95%% interval %.3f-%.3f: "
                "%s)\n",
                utility.name.c_str(), required.name.c_str(), RatioTarget,
                Verdict(target.median <= RatioTarget), target.median, target.low, target.high,
                IntervalAgainstTarget(target));
    std::printf("size target, stripped %s at most %llu KiB: %s (%.1f KiB)\n",
                utility.name.c_str(), StrippedSizeTarget / 1024,
                Verdict(utility.strippedBytes <= StrippedSizeTarget),
                Kib(static_cast<double>(utility.strippedBytes)));
    std::fflush(stdout);
}
