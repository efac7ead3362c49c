#pragma once

// What the benchmark found for each program, and its table.

#include <windows.h>

#include <string>
#include <vector>

struct ProgramFigures {
    std::string name;
    std::vector<double> milliseconds;   // one a measured start
    std::vector<SIZE_T> peakWorkingSets;
    unsigned long long builtBytes = 0;
    unsigned long long strippedBytes = 0;
};

double Median(std::vector<double> values);

// The table, the ratio of the utility's median to the baseline's, and both
// against their targets.
void PrintReport(const ProgramFigures& utility, const ProgramFigures& baseline);
