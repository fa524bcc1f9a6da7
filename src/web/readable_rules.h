// The tables the article extractor decides by: which class names and ids mark boilerplate or content,
// which elements never hold an article, and how elements break the text they hold.
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <string_view>

namespace quorvel {

// Class-and-id texts in lower case.
bool unlikely_candidate(std::string_view markers);
bool maybe_candidate(std::string_view markers);
bool negative_marker(std::string_view markers);
bool positive_marker(std::string_view markers);
bool byline_marker(std::string_view markers);

// Elements whose content is never article text (scripts, forms' controls, navigation, embedded media).
bool always_left_out(GumboTag tag);
// Children that make a div a container rather than a paragraph.
bool is_block_child(GumboTag tag);

// Weakest first: of two breaks that meet, the stronger is written. `apart` is a blank only between two
// characters of words (letters or digits, or any character beyond ASCII), so that punctuation stays on
// the word it follows. `edge`, at the edges of every other element, is a blank only between a small
// letter and a capital: where markup runs a label into a name ("Credit</span>Ann") the page shows them
// apart, and no word is split there (a drop cap runs a capital into small letters).
enum class Break { none, edge, apart, space, line, paragraph };
// What an element puts around its text when written out.
Break break_of(GumboTag tag);

// A comma (ASCII, full-width, ideographic or Arabic) at `i`, and its length in bytes.
bool is_comma_at(std::string_view text, size_t i, size_t* length);

}  // namespace quorvel
