// How xlsx parts write the values they carry: indexes, numbers, and text with characters XML cannot hold
// escaped as _xHHHH_.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::xlsx {

// A non-negative integer, allowing white space around it.
std::optional<std::uint64_t> parse_index(std::string_view text);
// A number as a cell's value writes it; nullopt when it does not read or is out of range.
std::optional<double> parse_number(std::string_view text);
// Office documents escape characters XML cannot carry as _xHHHH_ ("_x000D_" is a carriage return,
// "_x005F_" an underscore).
std::string unescape_ooxml(std::string text);
// The same, without a copy when nothing is escaped: `text` itself, or the unescaped text in `scratch`.
std::string_view unescape_ooxml_view(std::string_view text, std::string& scratch);

}  // namespace quorvel::xlsx
