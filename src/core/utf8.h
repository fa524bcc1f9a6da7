// UTF-8 helpers: decoding code points and repairing invalid sequences.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

// Decodes the code point at `pos` and advances `pos`. An invalid sequence yields U+FFFD and advances by
// the length of the maximal invalid prefix (at least one byte).
char32_t utf8_next(std::string_view text, size_t& pos);

void utf8_append(std::string& out, char32_t cp);

// Replaces every invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

bool utf8_valid(std::string_view bytes);

}  // namespace quorvel
