// The article's text from the chosen parts: blocks apart by blank lines, lines by line breaks, and
// preformatted text as it stands.
#include "web/readable_extraction.h"

#include "web/readable_rules.h"

#include <algorithm>
#include <string>

namespace quorvel::readable {

namespace {

// A byte of a word: an ASCII letter or digit, or any byte of a character beyond ASCII.
bool in_word(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

}  // namespace

std::string Extraction::write(const std::vector<size_t>& roots) const {
    std::string out;
    Break pending = Break::none;
    auto request = [&](Break b) {
        if (!out.empty()) pending = std::max(pending, b);
    };
    auto flush = [&](char next) {
        if (pending == Break::paragraph) out += "\n\n";
        if (pending == Break::line) out += '\n';
        if (pending == Break::space) out += ' ';
        if (pending == Break::apart && in_word(out.back()) && in_word(next)) out += ' ';
        if (pending == Break::edge && out.back() >= 'a' && out.back() <= 'z' && next >= 'A' && next <= 'Z')
            out += ' ';
        pending = Break::none;
    };
    struct Open {
        size_t end;
        Break after;
        bool pre;
    };
    std::vector<Open> open;
    int in_pre = 0;
    for (size_t root : roots) {
        request(Break::paragraph);
        for (size_t i = root; i < end(root);) {
            while (!open.empty() && open.back().end <= i) {
                if (open.back().pre) --in_pre;
                request(open.back().after);
                open.pop_back();
            }
            if (excluded_[i]) {
                i = end(i);
                continue;
            }
            if (doc_[i].is_text) {
                const std::string_view text = doc_.text(i);
                for (char c : text) {
                    if (in_pre > 0 && c == '\n') {
                        request(Break::line);
                    } else if (is_text_space(c) && in_pre == 0) {
                        request(Break::space);
                    } else {
                        flush(c);
                        out += c;
                    }
                }
            } else {
                const Break b = std::max(break_of(tag(i)), Break::edge);
                if (b != Break::none) request(b);
                if (tag(i) == GUMBO_TAG_PRE) {
                    ++in_pre;
                    open.push_back({end(i), Break::paragraph, true});
                } else if (b != Break::none && tag(i) != GUMBO_TAG_BR) {
                    open.push_back({end(i), b, false});
                }
            }
            ++i;
        }
        open.clear();
        in_pre = 0;
    }
    return out;
}

}  // namespace quorvel::readable
