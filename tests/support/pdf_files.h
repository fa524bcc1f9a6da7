// One-page PDFs made in memory: an ordinary page showing a line of text, and pages that poppler takes
// seconds to read although the files are small (a flate bomb, deeply nested arrays).
#pragma once

#include <cstdint>
#include <string>

namespace quorvel::testing {

// A one-page PDF whose page draws with `content`; `stream_keys` go into the content stream's
// dictionary beside its /Length (for example " /Filter /FlateDecode").
std::string one_page_pdf(const std::string& content, const std::string& stream_keys = "");

// A page showing `line` (ASCII, no parentheses or backslashes) in Helvetica.
std::string text_line_pdf(const std::string& line);

// A page whose content stream unpacks to `spaces` blanks from about spaces / 160 bytes of deflate.
std::string flate_bomb_pdf(std::uint64_t spaces);

// A page whose content is `depth` opened arrays, then as many closed.
std::string nested_arrays_pdf(std::size_t depth);

}  // namespace quorvel::testing
