// The export text of numbers appended to a buffer without allocating: for a double exactly the text
// json_record::number_text gives it, for integers their decimal digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

// The significant digits a number cell keeps: a spreadsheet program holds 15 of a number.
inline constexpr std::size_t kCellNumberDigits = 15;

// Whether the decimal digits of an integer ("-" ahead when negative) are more significant digits than a
// number cell keeps. Such an integer is written as a text cell of its digits, which reads back digit for
// digit, where a number cell would give back a rounded double. False for any other text.
bool integer_needs_text_cell(std::string_view digits);

void append_number_text(std::string& out, double value);
void append_integer_text(std::string& out, std::int64_t value);
void append_integer_text(std::string& out, std::uint64_t value);

}  // namespace quorvel
