// A small HTML tokenizer that writes its tokens back out in one unambiguous form, estimating the depth
// of open elements as it goes: it only forgets an element when the parser surely closes it too, so the
// parser's real depth stays within its estimate.
#include "web/markup_rewrite.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace quorvel {

namespace {

enum class RawKind { none, script, rawtext, rcdata, plaintext };

bool is_html_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool safe_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':' ||
              c == '.'))
            return false;
    return true;
}

enum : uint8_t {
    kVoid = 1,
    kFormatting = 2,  // end tags run the parser's adoption procedure, which may reopen them later
    kSpecial = 4,     // an ordinary end tag stops at these
    kBoundary = 8,    // a special end tag stops at these (the parser's scope boundaries)
    kClosesParagraph = 16,
};

uint8_t flags_of(std::string_view name) {
    static const std::unordered_map<std::string_view, uint8_t> table = [] {
        std::unordered_map<std::string_view, uint8_t> t;
        for (std::string_view n :
             {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image", "img",
              "input", "keygen", "link", "meta", "param", "source", "track", "wbr"})
            t[n] |= kVoid | kSpecial;
        for (std::string_view n : {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike",
                                   "strong", "tt", "u"})
            t[n] |= kFormatting;
        for (std::string_view n :
             {"address",  "applet",   "article",  "aside",    "blockquote", "body",    "button",
              "caption",  "center",   "colgroup", "dd",       "details",    "dialog",  "dir",
              "div",      "dl",       "dt",       "fieldset", "figcaption", "figure",  "footer",
              "form",     "frameset", "h1",       "h2",       "h3",         "h4",      "h5",
              "h6",       "head",     "header",   "hgroup",   "html",       "iframe",  "li",
              "listing",  "main",     "marquee",  "menu",     "nav",        "noembed", "noframes",
              "noscript", "object",   "ol",       "optgroup", "option",     "p",       "plaintext",
              "pre",      "rb",       "rp",       "rt",       "rtc",        "script",  "search",
              "section",  "select",   "style",    "summary",  "table",      "tbody",   "td",
              "template", "textarea", "tfoot",    "th",       "thead",      "title",   "tr",
              "ul",       "xmp"})
            t[n] |= kSpecial;
        for (std::string_view n :
             {"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template", "select"})
            t[n] |= kBoundary;
        for (std::string_view n :
             {"address", "article", "aside",   "blockquote", "center",   "details",    "dialog", "dir",
              "div",     "dl",      "dd",      "dt",         "fieldset", "figcaption", "figure", "footer",
              "form",    "h1",      "h2",      "h3",         "h4",       "h5",         "h6",     "header",
              "hgroup",  "hr",      "li",      "listing",    "main",     "menu",       "nav",    "ol",
              "p",       "pre",     "section", "summary",    "table",    "ul",         "xmp",    "plaintext"})
            t[n] |= kClosesParagraph;
        return t;
    }();
    auto it = table.find(name);
    return it == table.end() ? 0 : it->second;
}

RawKind raw_kind(std::string_view name) {
    if (name == "script") return RawKind::script;
    if (name == "style" || name == "xmp" || name == "iframe" || name == "noembed" || name == "noframes" ||
        name == "noscript")
        return RawKind::rawtext;
    if (name == "title" || name == "textarea") return RawKind::rcdata;
    if (name == "plaintext") return RawKind::plaintext;
    return RawKind::none;
}

bool is_heading(std::string_view name) {
    return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

class Rewriter {
  public:
    Rewriter(std::string_view html, size_t max_depth) : in_(html), max_depth_(max_depth) {
        out_.reserve(html.size() + html.size() / 16 + 32);
    }

    std::string run() {
        out_ = "<!DOCTYPE html>";
        while (pos_ < in_.size()) {
            const void* found = std::memchr(in_.data() + pos_, '<', in_.size() - pos_);
            const size_t open =
                found ? static_cast<size_t>(static_cast<const char*>(found) - in_.data()) : in_.size();
            out_.append(in_.substr(pos_, open - pos_));
            pos_ = open;
            if (pos_ < in_.size()) markup();
        }
        return std::move(out_);
    }

  private:
    // At a "<".
    void markup() {
        const size_t at = pos_;
        const char next = at + 1 < in_.size() ? in_[at + 1] : '\0';
        if (next == '!') {
            if (in_.compare(at, 4, "<!--") == 0) {
                const size_t end = in_.find("-->", at + 2);
                pos_ = end == std::string_view::npos ? in_.size() : end + 3;
            } else {
                skip_past('>', at + 2);
            }
        } else if (next == '?') {
            skip_past('>', at + 2);
        } else if (next == '/') {
            const char first = at + 2 < in_.size() ? in_[at + 2] : '\0';
            if (is_alpha(first)) {
                end_tag();
            } else if (first == '>') {
                pos_ = at + 3;
            } else if (first == '\0') {
                out_ += "&lt;/";
                pos_ = in_.size();
            } else {
                skip_past('>', at + 2);
            }
        } else if (is_alpha(next)) {
            start_tag();
        } else {
            out_ += "&lt;";
            pos_ = at + 1;
        }
    }

    void skip_past(char c, size_t from) {
        const size_t end = in_.find(c, from);
        pos_ = end == std::string_view::npos ? in_.size() : end + 1;
    }

    std::string read_name(size_t& p) {
        std::string name;
        while (p < in_.size() && !is_html_space(in_[p]) && in_[p] != '/' && in_[p] != '>')
            name += lower(in_[p++]);
        return name;
    }

    // Reads attributes up to and past the closing ">"; false when the text ends first.
    bool read_attributes(size_t& p, std::string* attrs, bool* self_closing) {
        size_t kept = 0;
        while (true) {
            while (p < in_.size() && (is_html_space(in_[p]) || in_[p] == '/')) {
                if (self_closing) *self_closing = in_[p] == '/';
                ++p;
            }
            if (p >= in_.size()) return false;
            if (in_[p] == '>') {
                ++p;
                return true;
            }
            if (self_closing) *self_closing = false;
            std::string name(1, lower(in_[p++]));  // a first "=" belongs to the name
            while (p < in_.size() && !is_html_space(in_[p]) && in_[p] != '/' && in_[p] != '>' &&
                   in_[p] != '=')
                name += lower(in_[p++]);
            size_t q = p;
            while (q < in_.size() && is_html_space(in_[q]))
                ++q;
            std::string_view value;
            if (q < in_.size() && in_[q] == '=') {
                ++q;
                while (q < in_.size() && is_html_space(in_[q]))
                    ++q;
                if (q < in_.size() && (in_[q] == '"' || in_[q] == '\'')) {
                    const char quote = in_[q];
                    const size_t end = in_.find(quote, q + 1);
                    if (end == std::string_view::npos) return false;
                    value = in_.substr(q + 1, end - q - 1);
                    p = end + 1;
                } else {
                    const size_t begin = q;
                    while (q < in_.size() && !is_html_space(in_[q]) && in_[q] != '>')
                        ++q;
                    value = in_.substr(begin, q - begin);
                    p = q;
                }
            }
            if (attrs && kept < kMaxMarkupAttributes && safe_name(name)) {
                ++kept;
                *attrs += ' ';
                *attrs += name;
                *attrs += "=\"";
                for (char c : value) {
                    if (c == '"') {
                        *attrs += "&quot;";
                    } else if (c == '<') {
                        *attrs += "&lt;";
                    } else {
                        *attrs += c;
                    }
                }
                *attrs += '"';
            }
        }
    }

    void end_tag() {
        size_t p = pos_ + 2;
        std::string name = read_name(p);
        if (!read_attributes(p, nullptr, nullptr)) {
            pos_ = in_.size();
            return;
        }
        pos_ = p;
        // Past the element limit only end tags that may close an element written before it are kept: a
        // stray one could make the parser add an element of its own.
        if (!safe_name(name) || (full() && !open_near_top(name))) return;
        out_ += "</";
        out_ += name;
        out_ += '>';
        if (max_depth_ == 0 || stack_.empty()) return;
        forget(name);
    }

    // Forgets open elements only where the parser surely closes them; an element left open further down
    // only makes the estimate high. Formatting elements are never passed: the parser may reopen them.
    void forget(const std::string& name) {
        const uint8_t flags = flags_of(name);
        if (flags & kFormatting) {
            if (stack_.back().name == name) stack_.pop_back();
            return;
        }
        const size_t lowest = stack_.size() > kSearchLimit ? stack_.size() - kSearchLimit : 0;
        for (size_t i = stack_.size(); i-- > lowest;) {
            const Open& open = stack_[i];
            if (open.name == name) {
                stack_.resize(i);
                return;
            }
            if (open.flags & kFormatting) return;
            if (flags & kSpecial) {
                const bool boundary = (open.flags & kBoundary) || (name == "p" && open.name == "button") ||
                                      (name == "li" && (open.name == "ol" || open.name == "ul"));
                if (boundary) return;
            } else if (open.flags & kSpecial) {
                return;
            }
        }
    }

    void start_tag() {
        size_t p = pos_ + 1;
        std::string name = read_name(p);
        std::string attrs;
        bool self_closing = false;
        if (!read_attributes(p, &attrs, &self_closing)) {
            pos_ = in_.size();
            return;
        }
        pos_ = p;
        if (!safe_name(name)) return;
        if (name == "svg") {
            if (!self_closing) skip_island(name);
            return;
        }
        if (name == "math") {
            if (!self_closing) formula();
            return;
        }
        const RawKind raw = raw_kind(name);
        const uint8_t flags = flags_of(name);
        const bool tracked =
            max_depth_ > 0 && !(flags & kVoid) && name != "html" && name != "head" && name != "body";
        if (tracked) close_implied(name);
        const bool fits = (!tracked || stack_.size() < max_depth_) && !full();
        if (fits) ++elements_;
        if (raw != RawKind::none) {
            raw_body(name, raw, attrs, fits);
            return;
        }
        if (!fits) return;
        out_ += '<';
        out_ += name;
        out_ += attrs;
        out_ += '>';
        if (tracked) stack_.push_back({std::move(name), flags});
    }

    void close_implied(std::string_view name) {
        if (stack_.empty()) return;
        auto top = [this]() -> const std::string& { return stack_.back().name; };
        if ((flags_of(name) & kClosesParagraph) && top() == "p") stack_.pop_back();
        if (stack_.empty()) return;
        if ((name == "li" && top() == "li") ||
            ((name == "dt" || name == "dd") && (top() == "dt" || top() == "dd")) ||
            ((name == "option" || name == "optgroup") && top() == "option") ||
            ((name == "td" || name == "th" || name == "tr") && (top() == "td" || top() == "th")) ||
            (is_heading(name) && is_heading(top())))
            stack_.pop_back();
        if (!stack_.empty() && name == "tr" && top() == "tr") stack_.pop_back();
    }

    // The body of a raw-text element, up to its end tag, written so that it holds no "<".
    void raw_body(const std::string& name, RawKind raw, const std::string& attrs, bool fits) {
        size_t end = in_.size(), resume = in_.size();
        if (raw != RawKind::plaintext) {
            for (size_t i = in_.find("</", pos_); i != std::string_view::npos; i = in_.find("</", i + 2)) {
                size_t k = 0;
                while (k < name.size() && i + 2 + k < in_.size() && lower(in_[i + 2 + k]) == name[k])
                    ++k;
                const size_t after = i + 2 + k;
                if (k == name.size() && (after == in_.size() || is_html_space(in_[after]) ||
                                         in_[after] == '/' || in_[after] == '>')) {
                    end = i;
                    size_t p = after;
                    resume = read_attributes(p, nullptr, nullptr) ? p : in_.size();
                    break;
                }
            }
        }
        const std::string_view body = in_.substr(pos_, end - pos_);
        pos_ = resume;
        const bool text_kept = raw == RawKind::rcdata || raw == RawKind::plaintext;
        if (!fits && !text_kept) return;
        if (fits) {
            out_ += '<';
            out_ += name;
            out_ += attrs;
            out_ += '>';
        }
        const char* lt = raw == RawKind::script ? "\\u003c" : "&lt;";
        for (char c : body) {
            if (c == '<') {
                out_ += lt;
            } else {
                out_ += c;
            }
        }
        if (fits && raw != RawKind::plaintext) {
            out_ += "</";
            out_ += name;
            out_ += '>';
        }
    }

    // A formula (a MathML island, after its start tag) as its text in one element marked as a formula,
    // each of its tags a blank, so that its symbols stay apart: the parser never meets MathML's own rules,
    // whose costs the depth kept here does not bound. What a formula annotates itself with (the formula
    // again, as TeX or the like) and what scripts or styles it holds are left out.
    void formula() {
        const bool fits = (max_depth_ == 0 || stack_.size() < max_depth_) && !full();
        if (fits) {
            ++elements_;
            out_ += "<span ";
            out_ += kFormulaAttribute;
            out_ += '>';
        }
        out_ += ' ';
        int depth = 1, left_out = 0;
        while (pos_ < in_.size() && depth > 0) {
            const size_t lt = std::min(in_.find('<', pos_), in_.size());
            if (left_out == 0) out_.append(in_.substr(pos_, lt - pos_));
            pos_ = lt;
            if (lt == in_.size()) break;
            const bool closing = lt + 1 < in_.size() && in_[lt + 1] == '/';
            size_t p = lt + (closing ? 2 : 1);
            if (in_.compare(lt, 4, "<!--") == 0) {
                const size_t end = in_.find("-->", lt + 4);
                pos_ = end == std::string_view::npos ? in_.size() : end + 3;
                continue;
            }
            if (in_.compare(lt, 9, "<![CDATA[") == 0) {
                const size_t end = in_.find("]]>", lt + 9);
                pos_ = end == std::string_view::npos ? in_.size() : end + 3;
                continue;
            }
            if (p >= in_.size() || !is_alpha(in_[p])) {
                if (lt + 1 < in_.size() && (in_[lt + 1] == '!' || in_[lt + 1] == '?')) {
                    skip_past('>', lt + 1);
                } else {
                    if (left_out == 0) out_ += "&lt;";
                    pos_ = lt + 1;
                }
                continue;
            }
            const std::string name = read_name(p);
            bool self_closing = false;
            if (!read_attributes(p, nullptr, &self_closing)) p = in_.size();
            pos_ = p;
            if (left_out == 0) out_ += ' ';
            const bool aside =
                name == "annotation" || name == "annotation-xml" || name == "script" || name == "style";
            if (name == "math") {
                depth += closing ? -1 : (self_closing ? 0 : 1);
            } else if (aside && closing) {
                left_out = std::max(left_out - 1, 0);
            } else if (aside && !self_closing) {
                ++left_out;
            }
        }
        if (fits) out_ += "</span>";
    }

    // Skips an SVG element with everything in it; an island never closed is only unwrapped.
    void skip_island(const std::string& name) {
        int depth = 1;
        for (size_t i = in_.find('<', pos_); i != std::string_view::npos; i = in_.find('<', i + 1)) {
            const bool closing = i + 1 < in_.size() && in_[i + 1] == '/';
            const size_t start = i + (closing ? 2 : 1);
            size_t k = 0;
            while (k < name.size() && start + k < in_.size() && lower(in_[start + k]) == name[k])
                ++k;
            const size_t after = start + k;
            if (k != name.size() ||
                (after < in_.size() && !is_html_space(in_[after]) && in_[after] != '/' && in_[after] != '>'))
                continue;
            depth += closing ? -1 : 1;
            if (depth == 0) {
                size_t p = after;
                pos_ = read_attributes(p, nullptr, nullptr) ? p : in_.size();
                return;
            }
        }
    }

    bool open_near_top(const std::string& name) const {
        const size_t lowest = stack_.size() > kSearchLimit ? stack_.size() - kSearchLimit : 0;
        for (size_t i = stack_.size(); i-- > lowest;)
            if (stack_[i].name == name) return true;
        return false;
    }

    bool full() const { return max_depth_ > 0 && elements_ >= kMaxMarkupElements; }

    std::string_view in_;
    size_t max_depth_;
    size_t elements_ = 0;
    size_t pos_ = 0;
    std::string out_;
    struct Open {
        std::string name;
        uint8_t flags;
    };
    static constexpr size_t kSearchLimit = 64;
    std::vector<Open> stack_;
};

}  // namespace

std::string rewrite_markup(std::string_view html, size_t max_depth) {
    return Rewriter(html, max_depth).run();
}

}  // namespace quorvel
