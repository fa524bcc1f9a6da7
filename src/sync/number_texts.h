// Numbers as texts of a file: the plain forms a number field reads, and the forms spreadsheet programs
// write in the user's locale (decimal commas, blanks between groups of digits, percentages, scientific
// notation).
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The significant digits a spreadsheet keeps of a number; two numbers that agree to this many are one.
inline constexpr int kSpreadsheetDigits = 15;

// The whole text as a decimal number: sign, digits with at most one point, optional exponent; none for
// a text with anything else in it (blanks, separators, signs of units) and for a number that is not
// finite.
std::optional<double> read_plain_number(const std::string& text);

// An integer text with more significant digits than a double holds for certain ("123456789012345678",
// as a text cell of an export keeps it) as that exact integer; none for any other text, and for an
// integer past 64 bits.
std::optional<nlohmann::json> read_long_integer(const std::string& text);

// The numbers a text may mean in a file whose numbers can be written with a decimal comma: "1300000,5"
// and "1.300.000,5" give 1300000.5, "1234.5" gives 1234.5, "1.300" gives 1300 and 1.3 (it reads two
// ways), a text that is no number in either way gives none. The readings are distinct, the decimal
// comma's first.
std::vector<double> decimal_comma_readings(std::string_view text);

// The number a percent field takes for a number cell shown as a percentage: the percentage shown, with
// the decimal point moved exactly (0.15 shown as 15% gives 15); none for a number that is not finite.
std::optional<double> percent_cell_number(double shown_fraction);

// A number whose digits are grouped in threes by blanks, no-break spaces or narrow no-break spaces, as
// spreadsheet programs write numbers in French, Nordic and other locales: "1 234,5", "1 234.5",
// "-12 345 678". The mark after the groups, a comma or a full stop, is the decimal mark. None for any
// other text, a number without a group among them.
std::optional<double> space_grouped_number(std::string_view text);

// The number part of a percentage as a text: "15" of "15%", "1,5" of "1,5 %"; none for a text that does
// not end in a percent sign.
std::optional<std::string_view> percent_text_number(std::string_view text);

// A number in the scientific form spreadsheet programs save a long number in ("4.91701E+11",
// "1,23457E+014"): its sign, its significant digits as written (the first, then those after the decimal
// mark) and the power of ten of the first.
struct ScientificNumber {
    bool negative = false;
    std::string digits;
    int exponent = 0;
};
// None unless the text is one digit from 1 to 9, an optional decimal mark and digits, "E" or "e", a sign
// and one to three digits: a code such as "2E10" has no sign and is not read as a number.
std::optional<ScientificNumber> scientific_number(std::string_view text);

// Whether the plain decimal text `number` ("491701234567", "-0.00123"), rounded half away from zero to
// as many significant digits as `shown` has, is `shown`; or, when `shown` has the 15 digits a spreadsheet
// keeps, whether they are the number's first 15.
bool rounds_to(std::string_view number, const ScientificNumber& shown);

}  // namespace quorvel
