// Opening spreadsheet workbooks by file type. The xlsx reader streams each sheet's XML and holds only the
// cells it finds; every size it depends on is capped (see `SpreadsheetLimits` in import/workbook.h). The
// xls reader (libfreexl) holds the file, whose format caps a sheet at 65,536 rows of 256 columns.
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

// Opens an Excel 97-2003 (.xls, .xla) workbook. Dates arrive as serial numbers; a password-protected
// workbook is refused.
Result<std::unique_ptr<Workbook>> open_xls_workbook(const std::filesystem::path& path);

// Chooses the reader by the extension as written (compared exactly): xls and xla, then xlsx, xlsm and
// xlam. Any other extension (an upper-case XLSX, none at all) has the xls and then the xlsx reader tried;
// when neither opens the file, and for xlsb and ods, which are not read, "Cannot detect file format".
Result<std::unique_ptr<Workbook>> open_workbook(const std::filesystem::path& path,
                                                const SpreadsheetLimits& limits = {});

}  // namespace quorvel
