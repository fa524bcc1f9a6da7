// One sheet of an xlsx workbook, streamed from its part: each cell's value read by its type and style,
// delivered a row at a time without holding the sheet.
#pragma once

#include "core/app_error.h"
#include "import/workbook.h"
#include "import/xlsx/styles.h"
#include "import/zip_archive.h"

#include <functional>
#include <string>
#include <vector>

namespace quorvel::xlsx {

// What a sheet's cells refer to elsewhere in the workbook, and who hears of its merged areas.
struct SheetContext {
    const std::vector<std::string>& shared_strings;
    const CellStyles& styles;  // by cell style index
    // Each merged area of the sheet, after its cells; none wanted when empty.
    std::function<void(const CellArea&)> on_merged_area = {};
};

// Rows with at least one cell, in file order. IO_ERROR for a part that is malformed or unpacks to more
// than `limits.max_sheet_bytes`, a row or column beyond the sheet limits, a bad cell reference, and a
// cell whose value does not read as its type; an error from `on_row` stops the stream and is returned.
// The cells with a value, in file order, as (row, column, cell); `on_row_end` at the end of each row
// element. An error cell, and a text that is an error's, carry cell_mark::kErrorValue; a number whose
// format shows more than its digits carries kShownText and the text as shown in `text`. The same errors
// as stream_sheet.
using SheetCellVisitor = std::function<Status(std::uint32_t row, std::uint32_t column, const CellView& cell)>;
Status scan_sheet_cells(const ZipArchive& zip, const std::string& part, const SpreadsheetLimits& limits,
                        const SheetContext& context, const SheetCellVisitor& on_cell,
                        const std::function<Status()>& on_row_end);

Status stream_sheet(const ZipArchive& zip, const std::string& part, const SpreadsheetLimits& limits,
                    const SheetContext& context, const std::function<Status(SheetRow&&)>& on_row);

}  // namespace quorvel::xlsx
