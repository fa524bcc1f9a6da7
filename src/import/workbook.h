// The workbook every spreadsheet reader produces: its sheets, a sheet's rows of cells, the used area they
// span, and the limits a reader keeps so that a crafted file fails with a clear error.
#pragma once

#include "core/app_error.h"
#include "import/cell.h"
#include "import/cell_names.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

// The largest sheet a spreadsheet program makes.
constexpr std::uint32_t kMaxSheetRows = 1'048'576;
constexpr std::uint32_t kMaxSheetColumns = 16'384;

struct SpreadsheetLimits {
    // Small XML parts read whole (workbook, relationships, styles), after unpacking.
    std::uint64_t max_part_bytes = 64ull << 20;
    // The shared-strings part and each sheet part, after unpacking; both are streamed.
    std::uint64_t max_shared_strings_bytes = 1ull << 30;
    std::uint64_t max_sheet_bytes = 4ull << 30;
    // What the reader holds at once: shared strings plus the cells of the sheet being read.
    std::uint64_t max_held_bytes = 2ull << 30;
    // Every part, once it has unpacked `unpack_ratio_grace_bytes`, may unpack to at most this many bytes
    // for each byte of it read from the file. Sheets pack ten to twenty times, and even a sheet of one
    // value repeated stays below this, as its cell references differ; a zip bomb packs hundreds of times
    // and is stopped after the grace bytes, long before the size caps above would stop it.
    std::uint64_t max_unpack_ratio = 100;
    std::uint64_t unpack_ratio_grace_bytes = 16ull << 20;
};

enum class SheetVisibility { Visible, Hidden, VeryHidden };

struct SheetInfo {
    std::string name;
    SheetVisibility visibility = SheetVisibility::Visible;
};

// One row of cells as found: 0-based row index and (0-based column, cell) pairs in column order.
// `marks`: the cell_mark bits of the cells that have any, as (column, bits) in column order, one per
// column (a reader may deliver them in file order, with a 0 for a later cell that overwrites a marked one;
// CellRange puts them in order).
// `shown_texts`: of the number cells marked cell_mark::kShownText, (column, the text the cell shows).
struct SheetRow {
    std::uint32_t index = 0;
    std::vector<std::pair<std::uint32_t, Cell>> cells;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> marks;
    std::vector<std::pair<std::uint32_t, std::string>> shown_texts;

    // The cell_mark bits of the cell in `column`.
    std::uint8_t marks_of(std::uint32_t column) const;
    // The text the number cell in `column` shows, when its format shows more than its digits.
    const std::string* shown_text_of(std::uint32_t column) const;
};

// A rectangle of cells, 0-based and inclusive: a merged area.
struct CellArea {
    std::uint32_t first_row = 0, first_column = 0, last_row = 0, last_column = 0;
    bool contains(std::uint32_t row, std::uint32_t column) const {
        return row >= first_row && row <= last_row && column >= first_column && column <= last_column;
    }
    // "B2:B3" as the sheet names it.
    std::string name() const;
};

// The used area of a sheet: from its first used row and column to its last. Only rows with cells are
// held; a missing row or column position is an empty cell.
class CellRange {
  public:
    CellRange() = default;
    explicit CellRange(std::vector<SheetRow> rows);  // rows in any order; later duplicates win

    bool empty() const { return rows_.empty(); }
    std::uint32_t first_row() const { return first_row_; }
    std::uint32_t last_row() const { return last_row_; }
    std::uint32_t first_column() const { return first_col_; }
    std::uint32_t last_column() const { return last_col_; }
    std::uint32_t width() const { return empty() ? 0 : last_col_ - first_col_ + 1; }
    std::uint64_t height() const { return empty() ? 0 : std::uint64_t{last_row_} - first_row_ + 1; }

    // Rows with at least one cell, top to bottom; cells sorted by column, one per position.
    const std::vector<SheetRow>& rows() const { return rows_; }
    // The cell at an absolute position, or nullptr.
    const Cell* find(std::uint32_t row, std::uint32_t column) const;

    // The sheet's merged areas, in file order (a reader that knows none leaves this empty).
    std::vector<CellArea> merged_areas;

  private:
    std::vector<SheetRow> rows_;
    std::uint32_t first_row_ = 0, last_row_ = 0, first_col_ = 0, last_col_ = 0;
};

class Workbook {
  public:
    virtual ~Workbook() = default;
    // In the workbook's order.
    virtual const std::vector<SheetInfo>& sheets() const = 0;
    // Serial numbers count from 1904-01-01 instead of 1899-12-30.
    virtual bool uses_1904_dates() const = 0;
    // Delivers the sheet's rows one at a time, in file order, without holding them.
    virtual Status for_each_row(std::string_view sheet_name,
                                const std::function<Status(SheetRow&&)>& on_row) = 0;
    virtual Result<CellRange> read_sheet(std::string_view sheet_name);
    // The cells for_each_row delivers, one at a time as (row, column, cell), holding none of them; it
    // fails where read_sheet would find the sheet too large to hold.
    using CellVisitor = std::function<Status(std::uint32_t row, std::uint32_t column, const CellView& cell)>;
    virtual Status for_each_cell(std::string_view sheet_name, const CellVisitor& on_cell);

    bool has_sheet(std::string_view name) const;
};

// "A1" style reference to 0-based (row, column); false when it is not one within the sheet limits.
bool parse_cell_reference(std::string_view ref, std::uint32_t& row, std::uint32_t& column);

}  // namespace quorvel
