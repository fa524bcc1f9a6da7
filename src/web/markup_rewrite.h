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

// Elements written in all; tags past the last are left out, their text kept, so that the parse takes
// time in proportion to the page's size and never much more than a large real page needs.
inline constexpr size_t kMaxMarkupElements = 200000;

// Attributes kept on one element; the rest are dropped. (The parser checks each attribute against those
// before it for duplicates, so their number costs it quadratic time.)
inline constexpr size_t kMaxMarkupAttributes = 64;

// The attribute of the span that holds a formula's text (see rewrite_markup).
inline constexpr const char* kFormulaAttribute = "data-quorvel-formula";

// Writes a doctype, then the page: a "<" that starts no tag as "&lt;", tags with lower-case names and
// double-quoted attribute values, the bodies of script (with "<" as "\u003c", exact inside JSON) and of
// the other raw-text elements (with "<" as "&lt;") closed by one end tag; comments, doctypes,
// processing instructions and SVG islands are dropped, a MathML formula is written as its text inside a
// span carrying kFormulaAttribute (its annotations left out, a blank for each of its tags), and every
// attribute of an element past its first kMaxMarkupAttributes is dropped. `max_depth` 0 bounds nothing,
// not even the number of elements.
std::string rewrite_markup(std::string_view html, size_t max_depth = kMaxMarkupDepth);

}  // namespace quorvel
