// The CSV both data-pool file benchmarks start from: 1,000,000 rows of 10 columns shaped like an export of
// opportunities (ids, names, some quoted with commas, amounts, dates, stages, emails), one header line.
#pragma once

#include <cstddef>
#include <filesystem>

namespace quorvel::bench {

inline constexpr size_t kPoolCsvRows = 1'000'000;
inline constexpr size_t kPoolCsvColumns = 10;

// Writes the file; false when it cannot be written.
bool write_pool_bench_csv(const std::filesystem::path& path, size_t rows = kPoolCsvRows);

}  // namespace quorvel::bench
