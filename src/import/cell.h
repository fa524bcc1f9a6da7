// One spreadsheet cell as the readers deliver it, and how it becomes text or a JSON value.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quorvel {

enum class CellErrorKind : std::uint8_t { Div0, NA, Name, Null, Num, Ref, Value, GettingData, Spill, Calc };

// "Div0", "NA", ...: the name that stands for the error in text.
const char* cell_error_name(CellErrorKind kind);
// "#DIV/0!", "#N/A", ...: the error as a spreadsheet program shows it, and saves it in a CSV file.
const char* cell_error_text(CellErrorKind kind);
// The error a cell's text is: what a spreadsheet shows for it ("#N/A"), or the text an error cell of a
// workbook is read as ("<error: NA>"); blanks around it allowed. None for any other text.
std::optional<CellErrorKind> error_value_of_text(std::string_view text);

struct EmptyCell {
    bool operator==(const EmptyCell&) const = default;
};
// A number cell whose number format is a date or time format: its serial number.
struct DateTimeCell {
    double serial = 0;
    bool operator==(const DateTimeCell&) const = default;
};
// A date-time or duration some formats store as ISO 8601 text.
struct IsoDateTimeCell {
    std::string text;
    bool operator==(const IsoDateTimeCell&) const = default;
};
struct IsoDurationCell {
    std::string text;
    bool operator==(const IsoDurationCell&) const = default;
};

// Exactly one of the nine kinds: empty, text, integer, float, boolean, date-time, ISO date-time text,
// ISO duration text, error.
using Cell = std::variant<EmptyCell, std::string, std::int64_t, double, bool, DateTimeCell, IsoDateTimeCell,
                          IsoDurationCell, CellErrorKind>;

// What a reader saw of a cell beyond its value, as bits.
namespace cell_mark {
// A number shown as a percentage: 0.15 shown as 15%.
inline constexpr std::uint8_t kPercentFormat = 1;
// A formula saved without a value (programs that write workbooks without computing them): the cell's
// value is the formula's text, with its "=", which is not what the cell shows.
inline constexpr std::uint8_t kFormulaWithoutValue = 2;
// An error value: an error cell of a workbook, or a workbook's text cell that holds one. No value
// anybody typed, so never one to send. A CSV file's cells are all texts, which the review reads for
// error values itself, so they carry no mark.
inline constexpr std::uint8_t kErrorValue = 4;
// A cell that a merged area covers (any of its cells but the first): the program shows the first cell's
// value across the area and saves nothing, or what the cell held before, in the others.
inline constexpr std::uint8_t kMergedCover = 8;
// A number whose number format shows it with more than its digits (123 in the format 000000 shows
// 000123): the reader keeps the text as shown beside the number.
inline constexpr std::uint8_t kShownText = 16;
}  // namespace cell_mark

// The cell_mark bits a workbook's text cell carries: kErrorValue for an error's text.
std::uint8_t text_value_marks(std::string_view text);

// A cell as a reader sees it while streaming, without owning its text: the nine kinds of `Cell` but
// empty. `text` (of Text, IsoDateTime and IsoDuration) lives only as long as the reader's call.
struct CellView {
    enum class Kind : std::uint8_t { Text, Integer, Float, Bool, DateTime, IsoDateTime, IsoDuration, Error };
    Kind kind = Kind::Text;
    std::string_view text;
    double number = 0;  // Float and DateTime (the serial)
    std::int64_t integer = 0;
    bool boolean = false;
    CellErrorKind error = CellErrorKind::Value;
    std::uint8_t marks = 0;  // cell_mark bits
};

// A view of `cell` (which must outlive it); false for an empty cell.
bool view_cell(const Cell& cell, CellView& view);
// The cell the view stands for, owning its text.
Cell cell_of_view(const CellView& view);

// A cell as plain text: header names, the keys and values of a "Metadata" sheet, the cells of a pool
// made from a workbook. Whole floats below 1e15 as integers, other floats and date serials in the
// shortest positional form, errors as "<error: Div0>".
std::string sheet_cell_to_text(const Cell& cell);
// The value of a data cell in a column without a date or date-time type.
nlohmann::json cell_to_json(const Cell& cell);

// A number as a cell in the General format shows it: a whole number below 10^15 as its digits
// (14155550199, never 14155550199.0), any other in the shortest positional form.
std::string general_number_text(double value);

// The shortest decimal text that reads back as `value`, in positional notation ("0.1", "45306").
std::string shortest_positional(double value);

}  // namespace quorvel
