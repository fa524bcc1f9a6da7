// What reading an export back decides the same way for the tree answer and the text answer: the kind of
// each column, the order of a row's members, the values of date columns, and the checks on the file.
#pragma once

#include "core/app_error.h"
#include "import/cell.h"
#include "import/dates.h"
#include "import/export_metadata.h"
#include "import/imported_file.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

enum class ColumnKind { Plain, Date, DateTime };

// By the Salesforce types the metadata names ("date", "datetime"); Plain without metadata.
std::vector<ColumnKind> column_kinds(const std::vector<std::string>& columns,
                                     const std::optional<ExportMetadata>& metadata);

// The members of a row object: each column name once, in byte order, with the value of its last column
// (as assigning the columns in file order leaves them).
std::vector<size_t> member_order(const std::vector<std::string>& columns);

// The ignored_columns member of the JSON form of an ImportedFile.
nlohmann::ordered_json ignored_columns_to_json(const std::vector<IgnoredColumn>& ignored);

// The value of a cell in a date-time or a date column: canonical text, the text as found, or null.
nlohmann::json datetime_cell_value(const Cell& cell, DateLocale locale);
nlohmann::json date_cell_value(const Cell& cell, DateLocale locale);

AppError too_many_values(std::uint64_t rows, size_t columns);

// The "{file}.meta.json" beside a CSV file, when there is one that reads.
std::optional<ExportMetadata> read_sidecar(const std::string& file_path);

// Whether the file to read is a workbook (else a CSV file), or why it cannot be read.
Result<bool> check_export_path(const std::string& file_path);

}  // namespace quorvel
