// Unicode letter case and letter classes for the SQL rules: full lower-casing and the alphanumeric test,
// from the C library's UTF-8 character tables.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// Every character in its lower-case form (U+0130 becomes "i" and a combining dot above, as in full
// case mapping); invalid UTF-8 bytes are kept as they are.
std::string unicode_lowercase(std::string_view text);

// Letters and digits in the Unicode sense.
bool is_unicode_alnum(char32_t cp);

}  // namespace quorvel
