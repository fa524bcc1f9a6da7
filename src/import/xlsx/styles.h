// Which cell styles of an xlsx workbook show dates: a number in such a cell is a date serial.
#pragma once

#include "core/app_error.h"
#include "import/workbook.h"
#include "import/zip_archive.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::xlsx {

// One flag per cell style (`s` attribute of a cell), true when its number format shows a date, a time
// or a duration. IO_ERROR when the styles part is malformed or over `limits.max_part_bytes`.
Result<std::vector<bool>> read_date_styles(const ZipArchive& zip, const std::string& part,
                                           const SpreadsheetLimits& limits);

// Whether a number format shows a date, a time or a duration: any of d, m, y, h, s outside quoted
// text, escapes, fill and padding characters and bracketed colours, conditions and locales ([h], [mm]
// and [ss] are elapsed-time codes and count).
bool is_date_format_code(std::string_view code);
// The number formats a spreadsheet program knows without writing them that show dates and times.
bool is_builtin_date_format(std::uint64_t id);

}  // namespace quorvel::xlsx
