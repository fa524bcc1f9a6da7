// Process figures from /proc and getrusage for the benchmarks.
#include "common/process_stats.h"

#include "db/app_database.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace quorvel::bench {

namespace {
// A pid of 0 stands for the calling process.
std::string proc_file(pid_t pid, const char* name) {
    return "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/" + name;
}
}  // namespace

// The key should include the colon, as in VmRSS:, because stol parses what follows it, skipping
// blanks and stopping at the unit. Gives 0 when no line starts with the key.
long status_kib(const char* key, pid_t pid) {
    std::ifstream status(proc_file(pid, "status"));
    const std::string prefix(key);
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    return 0;
}

// Writing 5 to clear_refs makes Linux reset the peak resident size to the current one. The flush
// sends the write out before the stream's state is tested.
bool reset_peak(pid_t pid) {
    std::ofstream clear(proc_file(pid, "clear_refs"));
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

long lifetime_peak_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports this figure in KiB, so it needs no conversion.
    return usage.ru_maxrss;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Exits the process on failure, so callers can use the handle without a check.
DbHandle open_bench_database(const std::filesystem::path& folder) {
    auto conn = open_app_database(folder);
    if (!conn.ok()) {
        std::fprintf(stderr, "database: %s\n", conn.error().message.c_str());
        std::exit(1);
    }
    return DbHandle(std::move(conn).value());
}

}  // namespace quorvel::bench
