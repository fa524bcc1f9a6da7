// Marker words and tag classes of the article extractor, after the readability heuristics.
#include "web/readable_rules.h"

#include <initializer_list>

namespace quorvel {

namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
    for (auto word : words)
        if (text.find(word) != std::string_view::npos) return true;
    return false;
}

}  // namespace

// Markers that class names and ids give away (matched in lower case). A newsletter or subscription box is
// not among them: it may be the page's own text, and where it is a sign-up form the cleanup cuts it.
bool unlikely_candidate(std::string_view s) {
    return contains_any(
        s, {"-ad-",       "ai2html", "banner",     "breadcrumbs",  "combx",    "comment",  "community",
            "cover-wrap", "disqus",  "extra",      "footer",       "gdpr",     "header",   "legends",
            "menu",       "related", "remark",     "replies",      "rss",      "shoutbox", "sidebar",
            "skyscraper", "social",  "sponsor",    "supplemental", "ad-break", "agegate",  "pagination",
            "pager",      "popup",   "yom-remote", "cookie"});
}
bool maybe_candidate(std::string_view s) {
    return contains_any(s, {"and", "article", "body", "column", "content", "main", "shadow"});
}
bool negative_marker(std::string_view s) {
    return contains_any(
        s, {"-ad-",  "hidden",   "banner",  "combx",      "comment",  "com-",     "contact", "footer",
            "gdpr",  "masthead", "media",   "meta",       "outbrain", "promo",    "related", "scroll",
            "share", "shoutbox", "sidebar", "skyscraper", "sponsor",  "shopping", "tags",    "widget"});
}
bool positive_marker(std::string_view s) {
    return contains_any(s, {"article", "body", "content", "entry", "hentry", "h-entry", "main", "page",
                            "post", "text", "blog", "story"});
}

bool byline_marker(std::string_view s) {
    return contains_any(s, {"byline", "author", "dateline", "writtenby", "p-author"});
}

bool always_left_out(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_HEAD:
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_NOSCRIPT:
        case GUMBO_TAG_TEMPLATE:
        case GUMBO_TAG_IFRAME:
        case GUMBO_TAG_OBJECT:
        case GUMBO_TAG_EMBED:
        case GUMBO_TAG_SVG:
        case GUMBO_TAG_CANVAS:
        case GUMBO_TAG_SELECT:
        case GUMBO_TAG_TEXTAREA:
        case GUMBO_TAG_BUTTON:
        case GUMBO_TAG_INPUT:
        case GUMBO_TAG_NAV:
        case GUMBO_TAG_FOOTER:
        case GUMBO_TAG_MENU:
            return true;
        default:
            return false;
    }
}

bool is_block_child(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_DL:
        case GUMBO_TAG_DIV:
        case GUMBO_TAG_IMG:
        case GUMBO_TAG_OL:
        case GUMBO_TAG_P:
        case GUMBO_TAG_PRE:
        case GUMBO_TAG_TABLE:
        case GUMBO_TAG_UL:
        case GUMBO_TAG_SECTION:
        case GUMBO_TAG_ARTICLE:
            return true;
        default:
            return false;
    }
}

Break break_of(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_P:
        case GUMBO_TAG_DIV:
        case GUMBO_TAG_SECTION:
        case GUMBO_TAG_ARTICLE:
        case GUMBO_TAG_MAIN:
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        case GUMBO_TAG_H6:
        case GUMBO_TAG_UL:
        case GUMBO_TAG_OL:
        case GUMBO_TAG_DL:
        case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_PRE:
        case GUMBO_TAG_TABLE:
        case GUMBO_TAG_FIGURE:
        case GUMBO_TAG_FIGCAPTION:
        case GUMBO_TAG_HEADER:
        case GUMBO_TAG_ADDRESS:
        case GUMBO_TAG_HR:
        case GUMBO_TAG_DETAILS:
        case GUMBO_TAG_SUMMARY:
        case GUMBO_TAG_CENTER:
        case GUMBO_TAG_FIELDSET:
        case GUMBO_TAG_FORM:
        case GUMBO_TAG_BODY:
            return Break::paragraph;
        case GUMBO_TAG_LI:
        case GUMBO_TAG_DT:
        case GUMBO_TAG_DD:
        case GUMBO_TAG_TR:
        case GUMBO_TAG_BR:
        case GUMBO_TAG_CAPTION:
        case GUMBO_TAG_OPTION:
            return Break::line;
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TH:
        case GUMBO_TAG_IMG:
            return Break::space;
        // Plain text cannot raise or lower a word: an exponent, an index or a footnote mark would fuse with
        // the word it touches into one nobody wrote ("x2", "22Sometimes"), so it stands apart. A link is a
        // word or words of its own too (a link trail is written inside the link): a letter touching it is a
        // blank the markup lost ("Madrigal</a>reports").
        case GUMBO_TAG_SUP:
        case GUMBO_TAG_SUB:
        case GUMBO_TAG_A:
            return Break::apart;
        default:
            return Break::none;
    }
}

bool is_comma_at(std::string_view text, size_t i, size_t* length) {
    if (text[i] == ',') {
        *length = 1;
        return true;
    }
    // The full-width, ideographic and Arabic commas.
    for (std::string_view comma : {"\xEF\xBC\x8C", "\xE3\x80\x81", "\xD8\x8C"})
        if (text.compare(i, comma.size(), comma) == 0) {
            *length = comma.size();
            return true;
        }
    return false;
}

}  // namespace quorvel
