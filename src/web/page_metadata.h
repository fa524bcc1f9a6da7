// A page's own account of its title and site: JSON-LD, meta tags, then the title element read the way
// readers do (a site name after a separator dropped, a lone h1 for a title that says too little).
#pragma once

#include "web/html_document.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct PageMetadata {
    std::string title;  // "" when the page names none
    std::optional<std::string> site_name;
};

PageMetadata read_page_metadata(const HtmlDocument& doc);

// How much of `b`'s wording `a` shares, from 0 (none, or either has no words) to 1 (all of it).
double text_similarity(std::string_view a, std::string_view b);

// The readable part of a title element's text, given the page's h1 and h2 texts.
std::string article_title_from(std::string_view title, const std::vector<std::string>& h1s,
                               const std::vector<std::string>& h2s);

}  // namespace quorvel
