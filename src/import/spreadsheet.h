// Opening spreadsheet workbooks by file type. The xlsx reader streams each sheet's XML and holds only the
// cells it finds; every size it depends on is capped (see `SpreadsheetLimits` in import/workbook.h).
#pragma once

#include "core/app_error.h"
#include "import/workbook.h"

#include <filesystem>
#include <memory>
#include <string>

namespace quorvel {

// Opens an .xlsx (also .xlsm, .xlam) workbook.
Result<std::unique_ptr<Workbook>> open_xlsx_workbook(const std::filesystem::path& path,
                                                     const SpreadsheetLimits& limits = {});
// Xlsx workbook from bytes in memory (the workbook keeps a copy).
Result<std::unique_ptr<Workbook>> open_xlsx_workbook_from_memory(std::string bytes,
                                                                 const SpreadsheetLimits& limits = {});

// Chooses the reader by the extension as written (compared exactly); an extension that names no known
// format has each reader tried in turn, failing with "Cannot detect file format".
Result<std::unique_ptr<Workbook>> open_workbook(const std::filesystem::path& path,
                                                const SpreadsheetLimits& limits = {});

}  // namespace quorvel
