// The article extractor's tries: each drops one more rule until the text is long enough.
#include "web/readable_text.h"

#include "web/html_document.h"
#include "web/page_metadata.h"
#include "web/readable_extraction.h"

#include <chrono>
#include <string>

namespace quorvel {

namespace {

size_t characters(std::string_view text) {
    size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xc0) != 0x80) ++count;
    return count;
}

}  // namespace

Article extract_article(std::string_view html, const ArticleOptions& options) {
    const auto deadline = std::chrono::steady_clock::now() + options.time_limit;
    const HtmlDocument doc(html, options.max_depth);
    Article article;
    PageMetadata metadata = read_page_metadata(doc);
    article.title = std::move(metadata.title);
    article.site_name = std::move(metadata.site_name);

    readable::Extraction extraction(doc, options, article.title);
    // Each try drops one more rule; the longest text wins when none reaches the threshold.
    readable::Rules rules;
    std::string best;
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::string text = extraction.run(rules);
        if (characters(text) >= options.char_threshold) {
            article.text = std::move(text);
            return article;
        }
        if (characters(text) > characters(best)) best = std::move(text);
        if (std::chrono::steady_clock::now() >= deadline) break;
        if (attempt == 0) rules.strip_unlikely = false;
        if (attempt == 1) rules.weight_classes = false;
        if (attempt == 2) rules.clean_conditionally = false;
    }
    article.text = std::move(best);
    return article;
}

}  // namespace quorvel
