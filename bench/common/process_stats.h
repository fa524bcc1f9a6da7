// What the benchmarks read of a process: its memory from /proc and its clock, and the app database they
// all start from.
#pragma once

#include "core/db_handle.h"

#include <malloc.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>

namespace quorvel::bench {

// A "/proc/PID/status" figure in KiB ("VmRSS:", "VmHWM:"); pid 0 is this process. 0 when it is missing.
long status_kib(const char* key, pid_t pid = 0);
// Resets the peak (VmHWM) to the current size, so the next reading is the peak of what follows.
bool reset_peak(pid_t pid = 0);
// The peak resident size of this process over its whole life, in KiB.
long lifetime_peak_kib();

double seconds_since(std::chrono::steady_clock::time_point start);

// How long `run` took and how far it raised the resident size above where it began.
struct RunFigures {
    double seconds = 0;
    double growth_mib = 0;
};
template <typename F>
RunFigures measure_run(F&& run) {
    malloc_trim(0);
    const long before = status_kib("VmRSS:");
    reset_peak();
    const auto start = std::chrono::steady_clock::now();
    run();
    RunFigures figures;
    figures.seconds = seconds_since(start);
    figures.growth_mib = (status_kib("VmHWM:") - before) / 1024.0;
    return figures;
}

// The application database in `folder`, migrated; ends the benchmark with a message when it cannot open.
DbHandle open_bench_database(const std::filesystem::path& folder);

}  // namespace quorvel::bench
