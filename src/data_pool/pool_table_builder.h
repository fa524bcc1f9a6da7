// Writes one table of a pool file: rows of text go through DuckDB's appender into a scratch table, then
// one CREATE TABLE ... AS SELECT types the numeric-looking columns as DOUBLE. Blocking; run it on the
// blocking pool. Two builds must not write the same file at the same time.
#pragma once

#include "core/app_error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct BuiltPoolTable {
    std::string table_name;                      // sanitised by pool_table_name
    std::vector<std::string> columns;            // after de-duplication; the table's column names
    std::vector<std::string> numeric_columns;    // the DOUBLE columns, in column order
    std::vector<std::string> date_columns;       // the DATE columns, in column order
    std::vector<std::string> timestamp_columns;  // the TIMESTAMP columns, in column order
    std::uint64_t row_count = 0;
};

// What a reader knows of a column beyond its texts: how many of its cells held dates, written
// "2024-01-15", and how many held dates with a time of day, written "2024-01-15 10:30:00".
struct PoolColumnDates {
    std::uint64_t dates = 0;
    std::uint64_t date_times = 0;
};

// What a rebuild reports (the numeric columns are not needed by its caller).
struct RebuiltPoolTable {
    std::string table_name;
    std::vector<std::string> columns;
    std::uint64_t row_count = 0;
};

using PoolRows = std::vector<std::vector<std::string>>;

// The widest table a pool holds. DuckDB itself takes more, but the pool viewer and the question prompt
// read a table's schema with one statement per column, each as costly as the table is wide: 2,048
// columns take seconds there, 4,096 a quarter of a minute.
inline constexpr std::size_t kPoolMaxColumns = 2048;

// VALIDATION_ERROR "too many columns: {n} (a pool table holds at most 2048)" past kPoolMaxColumns.
Status check_pool_column_count(std::size_t columns);

// Deletes the pool file and its write-ahead log ("{stem}.duckdb.wal"); failures are ignored.
void remove_pool_files(const std::filesystem::path& path);

// Renames repeated names in place: the n-th occurrence of a name becomes "{name}_{n}", counting up past
// any name already in the list or made earlier, so the result holds no exact duplicate.
void dedupe_column_names(std::vector<std::string>& columns);

// Makes the names ones DuckDB takes as columns: every NUL byte is dropped (a statement's text ends at the
// first one), a name left empty becomes "column_{}" with its position counted from 1, and repeated names
// are then renamed by dedupe_column_names. Names that are already sound stay as they are.
void make_column_names_sound(std::vector<std::string>& columns);

// The cell reads as a number: optional leading "$", "€" or "£", spaces, optional "-", digits with commas
// anywhere, optional "." and digits.
bool looks_numeric(std::string_view cell);

// The cell reads as a number (looks_numeric) that a DOUBLE holds without losing any of it: no leading
// zero ("007"), at most 15 significant digits.
bool converts_to_number_whole(std::string_view cell);

// Lower-case ASCII letters, digits and "_" (one per character); "t_" in front when empty or led by a digit.
std::string pool_table_name(std::string_view wanted);

// De-duplicates the columns, cuts or pads each row to the column count, trims every cell, then imports.
// VALIDATION_ERROR "query has no columns" for an empty column list, check_pool_column_count's for too many.
Result<BuiltPoolTable> materialise_pool_table(const std::filesystem::path& path, std::string_view table_name,
                                              std::vector<std::string> columns, PoolRows rows);

// The builder proper: every row exactly as long as the column list. The names are made sound first
// (make_column_names_sound); the built table's `columns` are the names it was made with. A column whose
// every non-empty cell converts_to_number_whole is DOUBLE; `dates`, one per column when given, types a
// column whose every non-empty cell is a date: TIMESTAMP when one of them has a time of day, else DATE.
// Any other column stays text, so no cell is ever lost to a guess. Refuses a table wider than
// kPoolMaxColumns before it touches the file.
Result<BuiltPoolTable> import_rows_into_pool(const std::filesystem::path& path, std::string_view table_name,
                                             const std::vector<std::string>& columns, const PoolRows& rows,
                                             const std::vector<PoolColumnDates>& dates = {});

// Starts from an empty file (remove_pool_files), then materialise_pool_table.
Result<RebuiltPoolTable> rebuild_pool_table(const std::filesystem::path& path, std::string_view table_name,
                                            std::vector<std::string> columns, PoolRows rows);

}  // namespace quorvel
