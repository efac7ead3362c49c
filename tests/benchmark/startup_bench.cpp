// The start-up benchmark's driver, run under Wine: the utility and a bare
// dialog program started in turn, each timed to its visible dialog.
// Usage: startup_bench RUNS UTILITY.exe BASELINE.exe UTILITY_STRIPPED.exe
//        BASELINE_STRIPPED.exe

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_report.h"
#include "launch_timing.h"
#include "product_seed.h"

namespace {

unsigned long long FileBytes(const wchar_t* path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return 0;
    return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// One start; kept in the figures when `record` is set.
bool Measure(ProgramFigures& program, const wchar_t* path, bool record) {
    const Launch launch = LaunchUntilVisible(path);
    if (!launch.measured) {
        std::fprintf(stderr, "%s: %s\n", program.name.c_str(), launch.failure.c_str());
        return false;
    }
    if (record) {
        program.milliseconds.push_back(launch.millisecondsToVisible);
        program.peakWorkingSets.push_back(launch.peakWorkingSet);
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);  // "\n", not "\r\n", for the shell reading it
    if (argc != 6 || std::wcstol(argv[1], nullptr, 10) < 1) {
        std::fprintf(stderr, "usage: startup_bench RUNS UTILITY BASELINE UTILITY_STRIPPED "
                             "BASELINE_STRIPPED\n");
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
    const int runs = static_cast<int>(std::wcstol(argv[1], nullptr, 10));
    const wchar_t* utilityPath = argv[2];
    const wchar_t* baselinePath = argv[3];
    ProgramFigures utility{"QuolbeChannel", {}, {}, FileBytes(utilityPath), FileBytes(argv[4])};
    ProgramFigures baseline{"baseline", {}, {}, FileBytes(baselinePath), FileBytes(argv[5])};

    // One unrecorded start each first: the prefix's first starts load and
    // cache what later ones find ready. Then in turn, so that anything
    // drifting on the machine weighs on both alike.
    bool ok = Measure(utility, utilityPath, false) && Measure(baseline, baselinePath, false);
    for (int run = 0; ok && run < runs; ++run) {
        ok = Measure(utility, utilityPath, true) && Measure(baseline, baselinePath, true);
    }
    if (!ok) return 1;
    PrintReport(utility, baseline);
    return 0;
}
