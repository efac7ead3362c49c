// The start-up benchmark's driver, run under Wine: the utility and two
// dialog programs started in rounds, each timed to its visible dialog.
// Usage: startup_bench ROUNDS UTILITY.exe MINIMUM.exe BARE.exe
//        UTILITY_STRIPPED.exe MINIMUM_STRIPPED.exe BARE_STRIPPED.exe

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_report.h"
#include "launch_timing.h"
#include "product_seed.h"

namespace {

struct Program {
    const wchar_t* path;
    ProgramFigures figures;
};

unsigned long long FileBytes(const wchar_t* path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return 0;
    return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// One start; kept in the figures when `record` is set.
bool Measure(Program& program, bool record) {
    const Launch launch = LaunchUntilVisible(program.path);
    if (!launch.measured) {
        std::fprintf(stderr, "%s: %s\n", program.figures.name.c_str(), launch.failure.c_str());
        return false;
    }
    if (record) {
        program.figures.milliseconds.push_back(launch.millisecondsToVisible);
        program.figures.peakWorkingSets.push_back(launch.peakWorkingSet);
    }
    return true;
}

}  // namespace

// The console entry point, which the C runtime calls and no header declares.
int wmain(int argc, wchar_t** argv);

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);  // "\n", not "\r\n", for the shell reading it
    if (argc != 8 || std::wcstol(argv[1], nullptr, 10) < 1) {
        std::fprintf(stderr, "usage: startup_bench ROUNDS UTILITY MINIMUM BARE "
                             "UTILITY_STRIPPED MINIMUM_STRIPPED BARE_STRIPPED\n");
        return 2;
    }
    // It writes the product's registration: only into a prefix made for it.
    if (GetEnvironmentVariableW(L"QUOLBE_THROWAWAY_REGISTRY", nullptr, 0) == 0) {
        std::fprintf(stderr, "startup_bench: QUOLBE_THROWAWAY_REGISTRY is not set\n");
        return 2;
    }
    if (!RegisterProductForUserOnBeta()) {
        std::fprintf(stderr, "startup_bench: the registration could not be written\n");
        return 1;
    }
    const int rounds = static_cast<int>(std::wcstol(argv[1], nullptr, 10));
    // The three programs, then their stripped copies in the same order.
    const char* names[] = {"QuolbeChannel", "minimum_dialog", "baseline_dialog"};
    std::vector<Program> programs;
    for (int index = 0; index < 3; ++index) {
        programs.push_back({argv[2 + index],
                            {names[index], {}, {}, FileBytes(argv[2 + index]),
                             FileBytes(argv[5 + index])}});
    }

    if (rounds % StartOrderCycle != 0) {
        std::fprintf(stderr, "startup_bench: %d rounds are not a multiple of %d: the start "
                             "order is balanced only over whole cycles of %d\n",
                     rounds, StartOrderCycle, StartOrderCycle);
    }
    // One unrecorded start each first: the prefix's first starts load and
    // cache what later ones find ready. They go in the order of the round
    // before the first, so that round 0's first start follows what it does
    // in every later cycle. Then rounds of one start each, in the orders of
    // StartOrder, so that what one start leaves behind weighs on each
    // program alike.
    bool ok = true;
    const auto program = [&](int index) -> Program& {
        return programs[static_cast<std::size_t>(index)];
    };
    for (const int index : StartOrder(-1)) ok = ok && Measure(program(index), false);
    for (int round = 0; ok && round < rounds; ++round) {
        for (const int index : StartOrder(round)) ok = ok && Measure(program(index), true);
    }
    if (!ok) return 1;
    if (!PrintReport(programs[0].figures, programs[1].figures, programs[2].figures)) {
        std::fprintf(stderr, "startup_bench: the times give no start-up ratio\n");
        return 1;
    }
    return 0;
}
