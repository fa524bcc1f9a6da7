// Text helpers shared by the demo org's SOQL parser and evaluator: white space, ASCII case, numbers,
// and keyword search outside parentheses and quotes.
#pragma once

#include "core/ascii_case.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::demo {

// Every White_Space character becomes one plain space; the text is made valid UTF-8 first, so that
// names taken from it can always be written back as JSON.
std::string normalise_white_space(std::string_view soql);

// Only ASCII letters change, so every position found in the copy holds in the original too.
std::string ascii_upper(std::string_view text);

// The normalised text holds only plain spaces as white space.
std::string_view trim_spaces(std::string_view text);
std::string_view first_word(std::string_view text);

// An unsigned decimal count: optional "+", digits, no overflow.
std::optional<unsigned long long> parse_count(std::string_view word);

// A 64-bit floating-point number in the usual decimal grammar, or inf, infinity, nan.
std::optional<double> parse_number(std::string_view text);

// The first position at or after `from` where `token` occurs outside parentheses and, when
// `skip_quotes`, outside single-quoted text (backslash escapes honoured); npos when none.
size_t find_top_level(std::string_view text, std::string_view token, size_t from = 0,
                      bool skip_quotes = true);

// A letter, digit or underscore: what SOQL names are made of.
bool is_name_char(char c);

// "Name", "Account.Owner.Name": names of letters, digits and underscores that start with a letter,
// joined by dots; none for anything else.
std::optional<std::vector<std::string>> demo_field_path(std::string_view item);

// The argument of a call item such as "SUM(Amount) total" or "toLabel(Status)"; the item itself when it
// is no call.
std::string_view demo_item_field(std::string_view item);

}  // namespace quorvel::demo
