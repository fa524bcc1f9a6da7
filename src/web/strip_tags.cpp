// Tag stripping by a single scan of the markup.
#include "web/strip_tags.h"

#include "core/ascii_case.h"
#include "core/utf8.h"
#include "core/white_space.h"

#include <cctype>

namespace quorvel {

namespace {

// Reduces raw markup to plain words without building a tree. strip_tags_text copies the text
// between tags into a buffer, with a blank for what it cuts, and join_words then tidies the white
// space of the whole buffer. The case-blind helpers find script and style elements; they lower
// only the markup's side, so the text searched for must already be in lower case.
bool starts_with_ignoring_case(std::string_view text, size_t pos, std::string_view prefix) {
    if (text.size() - pos < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (ascii_lower(text[pos + i]) != prefix[i]) return false;
    return true;
}

// `needle` is lower case.
size_t find_ignoring_case(std::string_view text, size_t from, std::string_view needle) {
    // Only positions holding "<" are tried, so `needle` has to begin with one.
    for (size_t i = text.find('<', from); i != std::string_view::npos; i = text.find('<', i + 1))
        if (starts_with_ignoring_case(text, i, needle)) return i;
    return std::string_view::npos;
}

// Splits at Unicode white space and joins the pieces with single blanks.
std::string join_words(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pending_blank = false;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t begin = pos;
        const auto c = static_cast<unsigned char>(text[pos]);
        const char32_t cp = c < 0x80 ? (++pos, char32_t{c}) : utf8_next(text, pos);
        if (is_unicode_white_space(cp)) {
            // A blank is written only once another word follows, so white space at either end
            // leaves no trace: "  a  b " gives "a b".
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank) out += ' ';
        pending_blank = false;
        out.append(text.substr(begin, pos - begin));
    }
    return out;
}

}  // namespace

std::string strip_tags_text(std::string_view html) {
    std::string spaced;
    spaced.reserve(html.size());
    size_t pos = 0;
    while (pos < html.size()) {
        const size_t open = html.find('<', pos);
        if (open == std::string_view::npos) {
            spaced.append(html.substr(pos));
            break;
        }
        spaced.append(html.substr(pos, open - pos));
        // Keeps words apart that only a tag separated: "one<br>two" gives "one two".
        spaced += ' ';
        std::string_view closer;
        if (starts_with_ignoring_case(html, open, "<script")) {
            closer = "</script>";
        } else if (starts_with_ignoring_case(html, open, "<style")) {
            closer = "</style>";
        }
        if (!closer.empty()) {
            // Jumping straight to the closing tag keeps any "<" or ">" inside the script or style
            // from being read as markup: "a<script>x<y</script>b" gives "a b".
            const size_t close = find_ignoring_case(html, open, closer);
            if (close == std::string_view::npos) break;
            pos = close + closer.size();
            continue;
        }
        const size_t end = html.find('>', open);
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    return join_words(spaced);
}

}  // namespace quorvel
