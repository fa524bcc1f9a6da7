// Unicode text rules of the assistant's reply readers, from ICU: full lower-casing, the Alphabetic
// property, and cutting a text to a number of code points.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// Full case mapping with the root locale; invalid UTF-8 becomes U+FFFD first.
std::string unicode_full_lowercase(std::string_view text);

bool is_unicode_alphabetic(char32_t cp);

size_t code_point_count(std::string_view text);

// The first `count` code points, followed by "…" when anything was cut.
std::string cut_code_points(std::string_view text, size_t count);

}  // namespace quorvel
