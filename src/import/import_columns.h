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
#include <string_view>
#include <vector>

namespace quorvel {

enum class ColumnKind { Plain, Date, DateTime };

// canonical_date_text of a text in a column of `kind`; none in a Plain column.
inline std::optional<std::string> date_column_text(std::string_view text, ColumnKind kind,
                                                   DateLocale locale) {
    if (kind == ColumnKind::Plain) return std::nullopt;
    return canonical_date_text(text, kind == ColumnKind::Date ? DateKind::Date : DateKind::DateTime, locale);
}

// By the Salesforce types the metadata names ("date", "datetime"); Plain without metadata.
std::vector<ColumnKind> column_kinds(const std::vector<std::string>& columns,
                                     const std::optional<ExportMetadata>& metadata);

// The members of a row object: each column name once, in byte order, with the value of its last column
// (as assigning the columns in file order leaves them).
std::vector<size_t> member_order(const std::vector<std::string>& columns);

// The ignored_columns member of the JSON form of an ImportedFile.
nlohmann::ordered_json ignored_columns_to_json(const std::vector<IgnoredColumn>& ignored);

// The value of a cell in a date-time or a date column: canonical text, the text as found, or null. A
// number is a serial in the workbook's date system (`date1904`: counted from 1904-01-01); one outside
// the date range (a time of day without a day, a day after 2310) stays the number, never null, so that
// it is not taken for a cleared cell.
nlohmann::json datetime_cell_value(const Cell& cell, DateLocale locale, bool date1904);
nlohmann::json date_cell_value(const Cell& cell, DateLocale locale, bool date1904);
// The value of a cell in a column without a date type: cell_to_json, except that a date-formatted cell
// gives the text of its serial in the 1900 date system whatever the workbook's own.
nlohmann::json plain_cell_value(const Cell& cell, bool date1904);

// The canonical text of the date (Date) or date-time (DateTime) that the text of a 1900-system serial
// names, as plain_cell_value writes it for a date-formatted cell ("45306.5"); null when the text is no
// plain decimal number or the serial is outside the date range.
nlohmann::json serial_text_value(std::string_view text, ColumnKind kind);

AppError too_many_values(std::uint64_t rows, size_t columns);

// The "{file}.meta.json" beside a CSV file, when there is one that reads.
std::optional<ExportMetadata> read_sidecar(const std::string& file_path);

// Whether the file to read is a workbook (else a CSV file), or why it cannot be read.
Result<bool> check_export_path(const std::string& file_path);

}  // namespace quorvel
