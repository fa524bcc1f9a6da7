// Pools made from a CSV file or an Excel workbook: the file's rows read as text, the header row found
// (titles and notes above it dropped), empty columns and rows dropped, the table built into a new pool
// file and the pool registered. Such a pool has no connection, query or view, so it is never synced.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "data_pool/pool_registry.h"
#include "data_pool/pool_table_builder.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel {

// The file's rows as text. Its extension lower-cased picks the reader: "csv" (records of any length,
// fields untrimmed, empty lines skipped), or "xlsx", "xlsm" and "xls" for workbooks (the first
// worksheet's used range, each cell through sheet_cell_to_text); anything else is VALIDATION_ERROR
// "unsupported file type - use .csv or .xlsx". IO_ERROR "failed to open csv: {}", "failed to read csv
// row: {}" (a malformed or non-UTF-8 record), "failed to open xlsx: {}", "failed to read sheet: {}";
// VALIDATION_ERROR "workbook has no sheets". Blocking.
Result<PoolRows> read_pool_source_rows(const std::string& file_path);

// read_pool_source_rows, then prepare_file_rows.
Result<BuiltPoolTable> read_pool_source_file(const std::string& file_path,
                                             const std::filesystem::path& pool_file,
                                             std::string_view pool_name);

// Rows of any lengths, padded and trimmed; the columns with a filled cell anywhere are kept; the header
// is the first row filling more than half of them; the rows below it with a filled cell are the data,
// built into the table named after the pool. VALIDATION_ERROR "file has no data", "file has no non-empty
// columns", check_pool_column_count's for more kept columns than a pool table holds (before the header is
// looked for), "could not find a header row", or the builder's DB_ERROR.
Result<BuiltPoolTable> prepare_file_rows(const std::filesystem::path& pool_file, std::string_view pool_name,
                                         PoolRows rows);

// Reads the file into a new pool under a fresh id, on the blocking pool, and registers it. `pools` is the
// pools folder as pools_dir resolved it (its failure is returned); IO_ERROR "failed to create pools
// dir: {}", INFERENCE_ERROR "import task failed: {}", DB_ERROR "failed to save pool: {}", "DB lock
// poisoned", or the reading failure. A failed build leaves no file behind.
Result<DataPoolRow> create_data_pool(const DbHandle& db, const Result<std::filesystem::path>& pools,
                                     const std::string& name, const std::string& file_path);

}  // namespace quorvel
