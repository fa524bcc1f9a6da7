// Writing every table of a pool to an XLSX workbook: one worksheet per table, a bold frozen header row of
// column names, then every value as a string cell (cut to a cell's 32,767 characters, the cuts counted),
// at most 1,048,575 data rows per sheet. A double is written with every digit it holds (the shortest text
// that reads back as the same double), a date as YYYY-MM-DD and a date-time in ISO 8601 UTC with its
// milliseconds, so the file gives back what the pool holds. The workbook
// goes to a temporary file beside the destination and is renamed over it once complete, so a failed
// export leaves an existing file untouched. Blocking; the pool is read through the read-only engine.
#pragma once

#include "core/app_error.h"
#include "core/file_write.h"
#include "export/export_history.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// A worksheet holds 1,048,576 rows; the header takes one.
inline constexpr std::uint64_t kMaxExportDataRows = 1'048'575;
inline constexpr size_t kMaxSheetNameChars = 31;
// The most characters a worksheet cell holds; a longer value is written cut to this many.
inline constexpr size_t kMaxCellChars = 32'767;

struct ExportedSheet {
    std::string table;
    std::string sheet_name;
    std::uint64_t rows = 0;       // data rows written, the header not counted
    bool truncated = false;       // the table had more rows than a worksheet holds
    std::uint64_t cut_cells = 0;  // values longer than a cell holds, written cut to kMaxCellChars
};

struct PoolExport {
    std::string path;  // as the caller passed it
    std::vector<ExportedSheet> sheets;
};

// {"path", "sheets": [{"table", "sheet_name", "rows", "truncated", "cut_cells"}], "cut_cells" (the sheets'
// total)}.
nlohmann::ordered_json pool_export_to_json(const PoolExport& exported);

// The table name with each of [ ] : * ? / \ as "_", cut to 31 characters; when that equals a used name
// (ASCII case ignored), the first free of "_2" to "_999" replaces its end; when all are taken, the cut
// name after all.
std::string sheet_name_for_table(std::string_view table, const std::vector<std::string>& used);

// VALIDATION_ERROR "this pool has no tables to export"; DB_ERROR "failed to read table: {}", "failed to
// read row: {}", "failed to read cell: {}"; IO_ERROR "invalid sheet name '{}': {}", "failed to write
// header: {}", "failed to write cell: {}", "couldn't save the file: {}"; and the errors of
// list_pool_tables and open_pool_read_only. A file at the destination is replaced only with `when`
// Replace, never a read-only one, and keeps its permission bits; the refusal ("couldn't save the file:
// {}") comes before any row is read. `before_placing` is told right before the file's rename.
Result<PoolExport> export_pool_workbook(const std::filesystem::path& pool_file, const std::string& dest_path,
                                        WhenExists when = WhenExists::Refuse,
                                        const BeforePlacing& before_placing = {});

}  // namespace quorvel
