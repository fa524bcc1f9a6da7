// The plain fallback for pages the article extractor finds little in: the raw markup with its tags cut.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// Works on the text, not a parse: every tag becomes a blank, script and style elements (any letter
// case) go whole, a script or style never closed drops the rest, and a "<" with no ">" after it ends
// the text. Entities stay as written. The words come out joined by single spaces.
std::string strip_tags_text(std::string_view html);

}  // namespace quorvel
