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

// By cell style (`s` attribute of a cell): `kinds`, Date when its number format shows a date, a time or a
// duration, Percent when it shows a percentage; `digit_patterns`, for a format that shows a whole number
// with more than its digits (leading zeros, fixed text), its pattern (see shown_whole_number), else
// empty; empty altogether when no style has one.
struct CellStyles {
    std::vector<StyleKind> kinds;
    std::vector<std::string> digit_patterns;
};

// IO_ERROR when the styles part is malformed or over `limits.max_part_bytes`.
Result<CellStyles> read_cell_styles(const ZipArchive& zip, const std::string& part,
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

// The pattern of a number format that shows whole numbers as digits with leading zeros or fixed text
// around them ("000000", "00000-0000", `"ID-"0000`): its digit placeholders as '0' and '#', its fixed
// characters as themselves, quotes and escapes gone. Empty for any other format, and for one that shows
// a whole number as its bare digits ("0", "#", "General").
std::string digit_pattern_of_code(std::string_view code);
// A whole number as `pattern` shows it: 123 in "000000" is 000123, 123456789 in "00000-0000" is
// 12345-6789; digits beyond the placeholders go in front, a negative number gets its "-" first.
std::string shown_whole_number(std::string_view pattern, std::int64_t value);

}  // namespace quorvel::xlsx
