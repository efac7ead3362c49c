// The benchmark report's arithmetic: the figure is the median of per-round
// ratios, its interval resamples whole rounds, input without a figure is
// refused, the verdict on the target follows the whole interval, and the
// start order weighs on no program.

#include "bench_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <vector>

namespace {

RatioFigure FigureOf(const std::vector<double>& utility, const std::vector<double>& baseline) {
    RatioFigure figure;
    EXPECT_TRUE(PairedMedianRatio(utility, baseline, figure));
    return figure;
}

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
        const RatioFigure ratio = FigureOf(c.utility, c.baseline);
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
    const RatioFigure same = FigureOf(DriftingBaseline, DriftingBaseline);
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
    const RatioFigure flat = FigureOf(flatUtility, std::vector<double>(8, 100));
    const RatioFigure drifting = FigureOf(driftingUtility, DriftingBaseline);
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
    const RatioFigure first = FigureOf(utility, baseline);
    const RatioFigure second = FigureOf(utility, baseline);
    EXPECT_EQ(first.low, second.low);
    EXPECT_EQ(first.high, second.high);
}

const double NotANumber = std::numeric_limits<double>::quiet_NaN();
const double Infinite = std::numeric_limits<double>::infinity();

struct RefusedCase {
    const char* what;
    std::vector<double> utility;
    std::vector<double> baseline;
    int draws;
};

// Columns: what the case shows, the utility's times by round, the
// baseline's, the number of draws.
const RefusedCase RefusedCases[] = {
    {"no rounds", {}, {}, 2000},
    {"no draws", {100, 110}, {100, 100}, 0},
    {"fewer draws than the tails need", {100, 110}, {100, 100}, MinimumDraws - 1},
    {"a negative number of draws", {100}, {100}, -2000},
    {"a round of the utility's alone", {100, 110}, {100}, 2000},
    {"a round of the baseline's alone", {100}, {100, 110}, 2000},
    {"a baseline time of zero", {100, 110}, {100, 0}, 2000},
    {"a negative time", {-100, 110}, {100, 100}, 2000},
    {"a time that is not a number", {100, NotANumber}, {100, 100}, 2000},
    {"an infinite time", {100, 110}, {Infinite, 100}, 2000},
};

TEST(BenchReportTest, InputWithoutAFigureIsRefusedAndTheFigureLeftAlone) {
    for (const RefusedCase& c : RefusedCases) {
        RatioFigure figure{7, 8, 9};
        EXPECT_FALSE(PairedMedianRatio(c.utility, c.baseline, figure, c.draws)) << c.what;
        EXPECT_EQ(figure.median, 7) << c.what;
        EXPECT_EQ(figure.low, 8) << c.what;
        EXPECT_EQ(figure.high, 9) << c.what;
    }
    // The fewest draws that are taken, and one round.
    RatioFigure figure{7, 8, 9};
    ASSERT_TRUE(PairedMedianRatio({120, 90}, {100, 100}, figure, MinimumDraws));
    EXPECT_DOUBLE_EQ(figure.median, 1.05);
    EXPECT_LE(figure.low, figure.median);
    EXPECT_GE(figure.high, figure.median);
    ASSERT_TRUE(PairedMedianRatio({120}, {100}, figure, MinimumDraws));
    EXPECT_DOUBLE_EQ(figure.low, 1.2);
    EXPECT_DOUBLE_EQ(figure.high, 1.2);
}

struct VerdictCase {
    const char* what;
    RatioFigure ratio;
    const char* verdict;
};

// Columns: what the case shows, the ratio (median, low and high end of its
// interval), the verdict as printed. The target is at most 1.05; it is met
// only when the whole interval lies within it.
const VerdictCase VerdictCases[] = {
    {"the whole interval within", {0.977, 0.947, 1.017},
     "met (0.977, 95% interval 0.947-1.017: the whole interval is within it)"},
    {"the interval's high end at the target", {1.0, 0.9, 1.05},
     "met (1.000, 95% interval 0.900-1.050: the whole interval is within it)"},
    {"a median within, the interval straddling", {0.863, 0.680, 1.890},
     "undecided (0.863, 95% interval 0.680-1.890: the interval straddles it)"},
    {"a median over, the interval straddling", {1.06, 1.0, 1.2},
     "undecided (1.060, 95% interval 1.000-1.200: the interval straddles it)"},
    {"the interval's low end at the target", {1.1, 1.05, 1.2},
     "undecided (1.100, 95% interval 1.050-1.200: the interval straddles it)"},
    {"the whole interval over", {1.2, 1.051, 1.3},
     "NOT met (1.200, 95% interval 1.051-1.300: the whole interval is over it)"},
};

TEST(BenchReportTest, TheTargetIsMetOnlyWhenTheWholeIntervalIsWithinIt) {
    for (const VerdictCase& c : VerdictCases) {
        EXPECT_EQ(StartupVerdict(c.ratio), c.verdict) << c.what;
    }
}

// Every start of a run of `rounds` rounds in turn, as the driver makes them:
// the three unrecorded ones in the order of round -1, then each round's.
std::vector<int> StartsOfARun(int rounds) {
    std::vector<int> starts;
    for (int round = -1; round < rounds; ++round) {
        for (const int program : StartOrder(round)) starts.push_back(program);
    }
    return starts;
}

const int Utility = 0, Minimum = 1;

TEST(BenchReportTest, EveryProgramFollowsEveryOtherEquallyOftenAcrossRounds) {
    for (const int rounds : {StartOrderCycle, 2 * StartOrderCycle, 120}) {
        SCOPED_TRACE(rounds);
        const std::vector<int> starts = StartsOfARun(rounds);
        // Each recorded start after the one just before it, the last of one
        // round before the first of the next, the last unrecorded start
        // before the first recorded.
        int follows[3][3] = {};
        for (std::size_t at = 3; at < starts.size(); ++at) ++follows[starts[at - 1]][starts[at]];
        for (int before = 0; before < 3; ++before) {
            for (int after = 0; after < 3; ++after) {
                EXPECT_EQ(follows[before][after], before == after ? 0 : rounds / 2)
                    << after << " after " << before;
            }
        }
    }
}

TEST(BenchReportTest, EveryRoundStartsEachProgramOnceInEachPlaceAlike) {
    const int rounds = 120;
    int inPlace[3][3] = {};
    int utilityFirst = 0;
    std::set<std::array<int, 3>> orders;
    for (int round = 0; round < rounds; ++round) {
        const std::array<int, 3> order = StartOrder(round);
        EXPECT_EQ(std::set<int>(order.begin(), order.end()), (std::set<int>{0, 1, 2}))
            << "round " << round;
        for (std::size_t place = 0; place < 3; ++place) ++inPlace[order[place]][place];
        const auto placeOf = [&](int program) {
            return std::find(order.begin(), order.end(), program) - order.begin();
        };
        utilityFirst += placeOf(Utility) < placeOf(Minimum);
        if (round < StartOrderCycle) orders.insert(order);
    }
    EXPECT_EQ(orders.size(), 6u);  // all six orders in one cycle
    EXPECT_EQ(utilityFirst, rounds / 2);
    for (int program = 0; program < 3; ++program) {
        for (int place = 0; place < 3; ++place) {
            EXPECT_EQ(inPlace[program][place], rounds / 3) << program << " in place " << place;
        }
    }
}

}  // namespace
