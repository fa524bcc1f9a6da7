// A deterministic opportunity-like CSV, written in large blocks.
#include "pool_csv.h"

#include <cstdio>
#include <string>

namespace quorvel::bench {

bool write_pool_bench_csv(const std::filesystem::path& path, size_t rows) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    static const char* const stages[] = {"Prospecting", "Qualification", "Needs Analysis", "Proposal",
                                         "Negotiation", "Closed Won",    "Closed Lost"};
    static const char* const cities[] = {"London", "Paris", "New York", "Berlin", "São Paulo", "Tokyo"};
    std::string out = "Id,Name,Account,Amount,CloseDate,StageName,Probability,Owner,Email,City\n";
    char line[512];
    bool ok = true;
    // Every value derives from the row number, so equal row counts give identical files. Row 10
    // has an Id ending in 0000000A, amount 79190.10, date 2024-11-11 and stage Proposal. Days stop
    // at 28, which keeps each date valid in any month. A failed write ends the loop.
    for (size_t r = 0; r < rows && ok; ++r) {
        const unsigned long n = static_cast<unsigned long>(r);
        const int written = std::snprintf(
            line, sizeof line,
            "006Dn00000%08lX,Deal %lu,\"Account %lu, Inc.\",%lu.%02lu,2024-%02lu-%02lu,%s,%lu,Owner %lu,"
            "owner%lu@example.com,%s\n",
            n, n, n % 50000, (n * 7919) % 1000000, n % 100, n % 12 + 1, n % 28 + 1, stages[n % 7],
            (n % 10) * 10, n % 97, n % 97, cities[n % 6]);
        out.append(line, static_cast<size_t>(written));
        // Collects about 1 MiB before each write to keep the calls few.
        if (out.size() > (1u << 20)) {
            ok = std::fwrite(out.data(), 1, out.size(), file) == out.size();
            out.clear();
        }
    }
    ok = ok && std::fwrite(out.data(), 1, out.size(), file) == out.size();
    // fclose comes first in the condition so the file is closed even after a failed write, and its
    // result catches errors in flushing buffered data.
    return std::fclose(file) == 0 && ok;
}

}  // namespace quorvel::bench
