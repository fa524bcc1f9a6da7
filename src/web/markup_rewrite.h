// The markup the HTML parser is given, rewritten by one tokenizer of our own so that no page can make
// the parse slow or deep: the parser then only ever sees tags where that tokenizer saw them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

// Elements open at most this deep in the rewritten markup; tags past it are left out, their text kept.
// (The HTML parser rescans its stack of open elements on many tags, so depth costs it quadratic time.)
inline constexpr size_t kMaxMarkupDepth = 512;

// Writes a doctype, then the page: a "<" that starts no tag as "&lt;", tags with lower-case names and
// double-quoted attribute values, the bodies of script (with "<" as "\u003c", exact inside JSON) and of
// the other raw-text elements (with "<" as "&lt;") closed by one end tag; comments, doctypes,
// processing instructions and SVG and MathML islands are dropped. `max_depth` 0 bounds nothing.
std::string rewrite_markup(std::string_view html, size_t max_depth = kMaxMarkupDepth);

}  // namespace quorvel
