// Reading an exported file back after the user edited it: its metadata, its columns and its rows, with
// the values of date and date-time columns rewritten into one canonical text.
#pragma once

#include "core/app_error.h"
#include "import/dates.h"
#include "import/decimal_marks.h"
#include "import/export_metadata.h"
#include "import/spreadsheet.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorvel {

// A column whose values the rows do not hold: a later column has the same name, and each row's member of
// that name holds the later column's value.
struct IgnoredColumn {
    std::uint64_t index = 0;  // in columns
    std::string name;
    std::uint64_t kept_index = 0;  // the last column of that name, whose values the rows hold
};

// A merged area of a workbook's data sheet that covers cells of the rows: its name as the sheet gives it
// ("C2:C3") and where it lies among `rows` and `columns`, its first cell included.
struct MergedArea {
    std::string name;
    std::uint64_t first_row = 0, last_row = 0;        // indexes into rows
    std::uint64_t first_column = 0, last_column = 0;  // indexes into columns
};

struct ImportedFile {
    std::optional<ExportMetadata> metadata;
    // Header names in file order, exactly as read.
    std::vector<std::string> columns;
    // One object per row; members in ascending byte order of their names.
    std::vector<nlohmann::json> rows;
    std::uint64_t row_count = 0;
    std::string format;  // "xlsx" or "csv"
    std::string file_path;
    // The columns the rows leave out, in file order.
    std::vector<IgnoredColumn> ignored_columns;
    // What the reader tells the user about the file: which of a workbook's sheets is read when it has
    // others that are not.
    std::vector<std::string> notes;
    // The values that a date-formatted cell of a column without a date type gave, the text of its serial
    // number in the 1900 date system: the row's index in `rows` times 2^32 plus the column's index in
    // `columns`, ascending. The review reads them as dates where the org types the field as a date or a
    // date-time. Not part of the JSON form.
    std::vector<std::uint64_t> serial_cells;
    // The cells the reader marked (cell_mark bits: a percent format, a formula saved without its value,
    // an error value, a cell a merged area covers, a number shown with more than its digits), keyed as
    // serial_cells, ascending. Not part of the JSON form.
    std::vector<std::pair<std::uint64_t, std::uint8_t>> marked_cells;
    // Of the cells marked cell_mark::kShownText, the text each shows (000123 for 123 in the format
    // 000000), keyed as serial_cells, ascending.
    std::vector<std::pair<std::uint64_t, std::string>> shown_texts;
    // The areas whose covered cells are marked cell_mark::kMergedCover, in the sheet's order.
    std::vector<MergedArea> merged_areas;
    // Of a CSV file, per column: the decimal mark its numbers are written with, as its values show it.
    // Empty for a workbook, whose numbers are numbers.
    std::vector<DecimalMark> decimal_marks;
};

// The merged area that covers the cell at (row, column) of `file`'s rows and columns, or nullptr.
const MergedArea* merged_area_at(const ImportedFile& file, std::uint64_t row, std::uint64_t column);
// The text the number cell at (row, column) shows, when the reader kept one (cell_mark::kShownText).
const std::string* shown_text_at(const ImportedFile& file, std::uint64_t row, std::uint64_t column);

// The columns of `columns` that a later column of the same name hides.
std::vector<IgnoredColumn> ignored_columns(const std::vector<std::string>& columns);

// The key of a cell in ImportedFile::serial_cells.
inline std::uint64_t serial_cell_key(std::uint64_t row, std::uint64_t column) {
    return row << 32 | column;
}

struct ImportReadOptions {
    SpreadsheetLimits spreadsheet;
    // Row objects hold one value per column; rows times columns above this fails instead of exhausting
    // memory on a crafted file.
    std::uint64_t max_values = 32ull << 20;
    // A workbook's data rows stay at their own places: a sheet row that is missing or holds nothing is a
    // null entry instead of being dropped, so a row's index plus 2 is the row the sheet shows (the review
    // names rows so). CSV files are read as they are.
    bool keep_row_places = false;
};

// Reads an .xlsx workbook or a .csv file (the extension in any case) with its metadata.
Result<ImportedFile> read_export_file(const std::string& file_path, DateLocale locale,
                                      const ImportReadOptions& options = {});

// The text write_imported_file gives (strictly) for read_export_file's answer; a CSV file is written as
// it is read, without holding its rows as trees.
Result<std::string> read_export_file_text(const std::string& file_path, DateLocale locale,
                                          const ImportReadOptions& options = {});

// The compact JSON object: metadata, columns, rows, row_count, format, file_path, then, only when a column
// was ignored, ignored_columns: [{"index":..,"name":..,"kept_index":..}, ...] (indexes into columns), and
// only when there are notes, notes: [text, ...].
nlohmann::ordered_json imported_file_to_json(const ImportedFile& file);
std::string serialize_imported_file(const ImportedFile& file);
// The text of imported_file_to_json, written row by row without building the tree; text that is not
// UTF-8 throws (strict) or becomes U+FFFD (replace), as nlohmann's writer does.
std::string write_imported_file(const ImportedFile& file, nlohmann::json::error_handler_t on_bad_text);

// The "Metadata" sheet's rows as read back (exposed for the workbook readers of other features).
ExportMetadata read_metadata_range(const CellRange& range);

// What both ways of reading a workbook back share. The workbook of an export with its metadata: IO_ERROR
// "Failed to open xlsx: {}" ("This file is not an .xlsx workbook" for a file that is no zip container),
// or "Failed to read Metadata sheet: {}" when there is a "Metadata" sheet that cannot be read (a workbook
// without one has no metadata).
struct ExportWorkbook {
    std::unique_ptr<Workbook> workbook;
    std::optional<ExportMetadata> metadata;
};
Result<ExportWorkbook> open_export_workbook(const std::string& file_path, const SpreadsheetLimits& limits);
// The sheets that may hold the data, in the order they are tried: "Data" when there is one, then the
// first sheet when it is another. Without a "Data" sheet: the one sheet beside "Metadata" and
// "Picklists" when there is one; in a workbook of several whose metadata lists the export's columns, the
// one sheet whose header holds all of them (other sheets are notes the user added, often in front), and
// VALIDATION_ERROR naming the sheets when none or several do; else the first sheet.
Result<std::vector<std::string>> data_sheet_choices(Workbook& workbook,
                                                    const std::optional<ExportMetadata>& metadata);
// Of the data sheet read, `sheet`: settles `metadata` to the object its "Metadata" sheet lists for it,
// when it lists sheets, and gives what to tell the user about the workbook's other sheets of data (none
// when it has no other).
std::optional<std::string> settle_sheet_read(const Workbook& workbook, const std::string& sheet,
                                             std::optional<ExportMetadata>& metadata);
// The data sheet as `read` (a sheet's name to a Result) gives it, trying `choices` (data_sheet_choices)
// in turn: the first that reads is the answer, its name in `chosen`. IO_ERROR "Failed to read Data
// sheet: no sheets" for a workbook without sheets, else "Failed to read Data sheet: {}" with the last
// choice's failure.
template <typename Read>
auto read_data_sheet(const std::vector<std::string>& choices, std::string& chosen, Read&& read)
    -> std::invoke_result_t<Read&, const std::string&> {
    if (choices.empty()) return make_app_error(codes::kIo, "Failed to read Data sheet: no sheets");
    for (size_t choice = 0;; ++choice) {
        auto sheet = read(choices[choice]);
        chosen = choices[choice];
        if (sheet.ok()) return sheet;
        if (choice + 1 == choices.size())
            return make_app_error(codes::kIo, "Failed to read Data sheet: " + sheet.error().message);
    }
}

}  // namespace quorvel
