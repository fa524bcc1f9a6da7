// What the number format of each cell style of an xlsx workbook shows: a number in a date style is a
// date serial, one in a percent style is shown a hundred times larger (0.15 as 15%).
#pragma once

#include "core/app_error.h"
#include "import/workbook.h"
#include "import/zip_archive.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::xlsx {

enum class StyleKind : std::uint8_t { Plain, Date, Percent };

// One kind per cell style (`s` attribute of a cell): Date when its number format shows a date, a time or
// a duration, Percent when it shows a percentage. IO_ERROR when the styles part is malformed or over
// `limits.max_part_bytes`.
Result<std::vector<StyleKind>> read_style_kinds(const ZipArchive& zip, const std::string& part,
                                                const SpreadsheetLimits& limits);

// Whether a number format shows a date, a time or a duration: any of d, m, y, h, s outside quoted
// text, escapes, fill and padding characters and bracketed colours, conditions and locales ([h], [mm]
// and [ss] are elapsed-time codes and count).
bool is_date_format_code(std::string_view code);
// The number formats a spreadsheet program knows without writing them that show dates and times.
bool is_builtin_date_format(std::uint64_t id);
// Whether a number format shows a percentage: a % outside quoted text, escapes and brackets (and no
// date part).
bool is_percent_format_code(std::string_view code);

}  // namespace quorvel::xlsx
