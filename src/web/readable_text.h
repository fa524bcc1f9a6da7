// The main text of a page, readability-style: paragraphs score their ancestors, the best container and
// the siblings that belong with it are kept, link-heavy and boilerplate parts are cleaned out, and the
// title and site name come from the page's metadata (see page_metadata.h).
#pragma once

#include "web/markup_rewrite.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

struct Article {
    std::string title;  // "" when the page names none
    std::optional<std::string> site_name;
    // Paragraphs separated by blank lines, lines within them by line breaks; "" when nothing was found.
    std::string text;
};

struct ArticleOptions {
    size_t max_top_candidates = 5;
    // Text shorter than this (in characters) makes the extractor try again with fewer rules, keeping the
    // longest text any try found.
    size_t char_threshold = 500;
    size_t max_depth = kMaxMarkupDepth;  // see markup_rewrite.h; 0 bounds nothing
    // Once this much time has gone, from the start of the parse, no further try begins: the longest
    // text found so far is the article's.
    std::chrono::milliseconds time_limit{500};
};

// Never fails: any text parses, and a page without an article has empty text.
Article extract_article(std::string_view html, const ArticleOptions& options = {});

}  // namespace quorvel
