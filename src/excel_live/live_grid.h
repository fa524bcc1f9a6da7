// Grids of live sheets: a sheet's cells from A1 as rows of JSON values (null, text, number, true/false),
// as the bridge reads them, and the small pure operations every live-sheet command shares on them:
// turning a bridge value into a grid, the sheet as columns and records, finding a column or a record's
// row, comparing cells by their text, and column letters.
#pragma once

#include "export/xlsx_book.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

using GridCell = nlohmann::json;
using GridRow = std::vector<GridCell>;
using Grid = std::vector<GridRow>;

// null: no rows; an array of arrays (or the empty array): one row per item; any other array: one row
// of its items; any other value: one row of one cell.
Grid to_grid(const nlohmann::json& value);
// The same from the bridge's document, its texts moved out and each row let go once taken, so that a
// large sheet is not held twice.
Grid take_grid(nlohmann::ordered_json&& value);

struct SheetTable {
    std::vector<std::string> columns;     // the non-empty trimmed headings of row 1, in column order
    std::vector<nlohmann::json> records;  // one object per non-blank data row
};
// Without `with_records`, the columns alone.
SheetTable sheet_table(const Grid& grid, bool with_records = true);

// Heading i paired with cell i; empty headings skipped; "" becomes null; members in byte order of the
// headings, the rightmost of equal headings winning.
nlohmann::json row_record(const std::vector<std::string>& headings, const GridRow& row);

// The index of the first row-1 text cell whose trimmed text equals the trimmed name.
std::optional<std::size_t> find_column(const Grid& grid, const std::string& name);
// The sheet row number (from 2) of the first row whose Id cell names the record, compared in the
// 18-character form.
std::optional<std::size_t> find_row_by_id(const Grid& grid, const std::string& id);

// null: ""; a number: its shortest decimal text without exponent ("5", "2.5"); text: trimmed; else JSON.
std::string cell_text(const GridCell& cell);
bool cells_equal(const GridCell& a, const GridCell& b);

// `column_letters` (0 is "A", 26 "AA", 702 "AAA") is the export's, from export/xlsx_book.h.

// A row (or cell) holding nothing but nulls and empty texts; a text of blanks is content.
bool is_blank_cell(const GridCell& cell);
bool is_blank_row(const GridRow& row);

}  // namespace quorvel
