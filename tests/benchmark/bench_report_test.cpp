// The benchmark report's arithmetic: the figure is the median of per-round
// ratios, its interval resamples whole rounds, and the start order rotates.

#include "bench_report.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct RatioCase {
    const char* what;
    std::vector<double> utility;
    std::vector<double> baseline;
    double medianRatio;
};

// Columns: what the case shows, the utility's times by round, the
// baseline's times by round, the median of the per-round ratios.
const RatioCase RatioCases[] = {
    {"one round", {120}, {100}, 1.2},
    {"odd count, unsorted", {110, 200, 300}, {100, 200, 250}, 1.1},
    {"even count: the mean of the middle two", {100, 110, 120, 130}, {100, 100, 100, 100}, 1.15},
    // The ratio of the medians, 200/150, is not the figure.
    {"pairs by round, not by rank", {100, 300, 200}, {200, 150, 100}, 2.0},
};

TEST(BenchReportTest, FigureIsTheMedianOfTheRatiosOfEachRound) {
    for (const RatioCase& c : RatioCases) {
        const RatioFigure ratio = PairedMedianRatio(c.utility, c.baseline);
        EXPECT_DOUBLE_EQ(ratio.median, c.medianRatio) << c.what;
        EXPECT_LE(ratio.low, ratio.median) << c.what;
        EXPECT_GE(ratio.high, ratio.median) << c.what;
    }
}

// Every round twice as slow as the one before, for both programs alike, as
// when the machine's load changes between rounds.
const std::vector<double> DriftingBaseline = {100, 200, 400, 800, 1600, 3200, 6400, 12800};

TEST(BenchReportTest, IntervalResamplesWholeRounds) {
    // The utility is as fast as the baseline in every round. Drawing each
    // program's starts on its own would pair a slow round with a fast one
    // and give a wide interval; drawing rounds gives exactly 1.
    const RatioFigure same = PairedMedianRatio(DriftingBaseline, DriftingBaseline);
    EXPECT_DOUBLE_EQ(same.low, 1.0);
    EXPECT_DOUBLE_EQ(same.high, 1.0);

    // Scaling a round's two times alike leaves its ratio, and so the
    // interval, as it was.
    const std::vector<double> ratios = {0.9, 1.3, 1.0, 1.1, 0.8, 1.2, 1.05, 0.95};
    std::vector<double> flatUtility, driftingUtility;
    for (std::size_t round = 0; round < ratios.size(); ++round) {
        flatUtility.push_back(100 * ratios[round]);
        driftingUtility.push_back(DriftingBaseline[round] * ratios[round]);
    }
    const RatioFigure flat = PairedMedianRatio(flatUtility, std::vector<double>(8, 100));
    const RatioFigure drifting = PairedMedianRatio(driftingUtility, DriftingBaseline);
    EXPECT_DOUBLE_EQ(drifting.median, flat.median);
    EXPECT_DOUBLE_EQ(drifting.low, flat.low);
    EXPECT_DOUBLE_EQ(drifting.high, flat.high);
    // Spread rounds give an interval that is not a point, within their ratios.
    EXPECT_LT(flat.low, flat.high);
    EXPECT_GE(flat.low, 0.8);
    EXPECT_LE(flat.high, 1.3);
}

TEST(BenchReportTest, SameTimesGiveTheSameInterval) {
    const std::vector<double> utility = {105, 98, 130, 111, 90, 125, 101, 99};
    const std::vector<double> baseline = {100, 100, 120, 100, 95, 110, 100, 104};
    const RatioFigure first = PairedMedianRatio(utility, baseline);
    const RatioFigure second = PairedMedianRatio(utility, baseline);
    EXPECT_EQ(first.low, second.low);
    EXPECT_EQ(first.high, second.high);
}

struct OrderCase {
    int round;
    int count;
    std::vector<int> order;
};

// Columns: the round, the number of programs, the order they start in.
const OrderCase OrderCases[] = {
    {0, 3, {0, 1, 2}},
    {1, 3, {1, 2, 0}},
    {2, 3, {2, 0, 1}},
    {3, 3, {0, 1, 2}},
    {40, 3, {1, 2, 0}},
    {0, 2, {0, 1}},
    {1, 2, {1, 0}},
    {7, 1, {0}},
};

TEST(BenchReportTest, StartOrderShiftsByTheRound) {
    for (const OrderCase& c : OrderCases) {
        EXPECT_EQ(StartOrder(c.round, c.count), c.order)
            << "round " << c.round << " of " << c.count << " programs";
    }
}

}  // namespace
