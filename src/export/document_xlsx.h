// The "Data" sheet of a workbook export of records read in place from a parsed request. libxlsxwriter
// prints every cell into a temporary file and deflates that file again at its default level on save,
// which costs several times the rest of the export; here libxlsxwriter writes the workbook with the
// header row only, and the cells, in the XML it writes for them, stream into the final archive at the
// fastest deflate level.
#pragma once

#include "export/xlsx_book.h"

#include <simdjson.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// Where the cells of the records will lie, found before the workbook is written.
struct DocumentSheetCells {
    bool any = false;
    std::uint32_t first_row = 0, last_row = 0;
    std::uint16_t first_col = 0, last_col = 0;
};

// Checks the records as the writer would (row limit, text length) and widens the sheet's columns to
// their cells; the writer's message for the first refusal.
std::optional<std::string> scan_document_sheet(simdjson::dom::array records,
                                               const std::vector<std::string>& columns, XlsxSheet& sheet,
                                               DocumentSheetCells& cells);

// Copies the workbook at `book` to `out` (a new file) with the cells of the records in its first
// sheet; the system's or the writer's description of a failure.
std::optional<std::string> splice_document_sheet(const std::filesystem::path& book,
                                                 const std::filesystem::path& out,
                                                 simdjson::dom::array records,
                                                 const std::vector<std::string>& columns,
                                                 const DocumentSheetCells& cells);

}  // namespace quorvel
