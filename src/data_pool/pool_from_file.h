// Pools made from a CSV file or an Excel workbook: the file's rows read as text, the header row found
// (titles and notes above it dropped), empty columns and rows dropped, the table built into a new pool
// file and the pool registered. Such a pool has no connection, query or view, so it is never synced.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "data_pool/pool_registry.h"
#include "data_pool/pool_table_builder.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// A cell of a source file's rows that held a date: its row in the rows and its column in that row.
struct PoolDateCell {
    std::uint32_t row = 0;
    std::uint32_t column = 0;
    bool has_time = false;  // written "2024-01-15 10:30:00" rather than "2024-01-15"
};

// A source file's rows as text, and which of their cells held dates (a workbook's date cells only).
struct PoolSourceRows {
    PoolRows rows;
    std::vector<PoolDateCell> dates;  // in row order
};

// The file's rows as text. Its extension lower-cased picks the reader: "csv" (records of any length,
// fields untrimmed, empty lines skipped), or "xlsx", "xlsm" and "xls" for workbooks (the first
// worksheet's used range, each cell through sheet_cell_to_text but a date cell through pool_date_text);
// anything else is VALIDATION_ERROR "unsupported file type - use .csv or .xlsx". IO_ERROR "failed to
// open csv: {}", "failed to read csv row: {}" (a malformed or non-UTF-8 record), "failed to open xlsx:
// {}", "failed to read sheet: {}"; VALIDATION_ERROR "workbook has no sheets". Blocking.
Result<PoolSourceRows> read_pool_source(const std::string& file_path);
// The rows of read_pool_source alone.
Result<PoolRows> read_pool_source_rows(const std::string& file_path);

// The text a pool holds for a date cell's serial, counted in the workbook's date system (days since
// 1899-12-30, or since 1904-01-01 when `date1904`): "2024-01-15", or "2024-01-15 10:30:00" when it has a
// time of day (to the nearest millisecond, ".250" after the seconds when there is a fraction). None when
// the serial is no date: below 1 in the 1900 system (a time of day alone, or a duration), below 0 in the
// 1904 one (whose serial 0 is 1904-01-01), or past 9999-12-31; such a cell keeps the text
// sheet_cell_to_text gives it.
struct PoolDateText {
    std::string text;
    bool has_time = false;
};
std::optional<PoolDateText> pool_date_text(double serial, bool date1904);

// read_pool_source, then prepare_file_rows.
Result<BuiltPoolTable> read_pool_source_file(const std::string& file_path,
                                             const std::filesystem::path& pool_file,
                                             std::string_view pool_name);

// Rows of any lengths, padded and trimmed; the columns with a filled cell anywhere are kept; the header
// is the first row filling more than half of them; the rows below it with a filled cell are the data,
// built into the table named after the pool, a column mostly of `dates` typed DATE or TIMESTAMP as the
// builder types it. VALIDATION_ERROR "file has no data", "file has no non-empty columns",
// check_pool_column_count's for more kept columns than a pool table holds (before the header is looked
// for), "could not find a header row", or the builder's DB_ERROR.
Result<BuiltPoolTable> prepare_file_rows(const std::filesystem::path& pool_file, std::string_view pool_name,
                                         PoolRows rows, const std::vector<PoolDateCell>& dates = {});

// Reads the file into a new pool under a fresh id, on the blocking pool, and registers it. `pools` is the
// pools folder as pools_dir resolved it (its failure is returned); IO_ERROR "failed to create pools
// dir: {}", INFERENCE_ERROR "import task failed: {}", DB_ERROR "failed to save pool: {}", "DB lock
// poisoned", or the reading failure. A failed build leaves no file behind.
Result<DataPoolRow> create_data_pool(const DbHandle& db, const Result<std::filesystem::path>& pools,
                                     const std::string& name, const std::string& file_path);

}  // namespace quorvel
