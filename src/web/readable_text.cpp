// Article extraction over the flat document: each pass is one loop in document order (or its reverse,
// which visits every node after all of its descendants), so depth never reaches the call stack.
#include "web/readable_text.h"

#include "core/ascii_case.h"
#include "web/html_document.h"
#include "web/page_metadata.h"
#include "web/readable_rules.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <vector>

namespace quorvel {

namespace {

using Tag = GumboTag;

bool is_text_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

struct Rules {
    bool strip_unlikely = true;
    bool weight_classes = true;
    bool clean_conditionally = true;
};

class Extraction {
  public:
    Extraction(const HtmlDocument& doc, const ArticleOptions& options, std::string_view title)
        : doc_(doc), options_(options), n_(doc.size()), title_(title) {
        traits_.resize(n_);
        for (size_t i = 1; i < n_; ++i)
            if (!doc_[i].is_text) traits_[i] = read_traits(i);
        body_ = doc_.find(GUMBO_TAG_BODY).value_or(0);
    }

    std::string run(const Rules& rules) {
        rules_ = rules;
        exclude();
        measure();
        score();
        std::vector<size_t> roots = choose();
        if (rules_.clean_conditionally) clean(roots);
        return write(roots);
    }

  private:
    Tag tag(size_t i) const { return doc_[i].tag; }
    size_t end(size_t i) const { return static_cast<size_t>(doc_[i].end); }
    size_t parent(size_t i) const { return static_cast<size_t>(doc_[i].parent); }
    bool element(size_t i) const { return i > 0 && !doc_[i].is_text; }

    double link_density(size_t i) const {
        return counts_[i].len == 0 ? 0.0 : double(counts_[i].link_len) / counts_[i].len;
    }

    // What an element's attributes say, read in one pass over them and kept small.
    struct Traits {
        int8_t weight = 0;  // of class and id: -25 per negative, +25 per positive marker
        bool hidden = false;
        bool unlikely_role = false;
        bool unlikely = false;  // class or id mark it as boilerplate, and nothing marks it as content
        bool share = false;     // a share widget
    };

    Traits read_traits(size_t i) const {
        Traits traits;
        std::string cls, id;
        const GumboVector& attributes = doc_[i].node->v.element.attributes;
        for (unsigned k = 0; k < attributes.length; ++k) {
            const auto* attr = static_cast<const GumboAttribute*>(attributes.data[k]);
            const std::string_view name = attr->name, value = attr->value;
            if (name == "class") {
                cls = ascii_lowered(value);
            } else if (name == "id") {
                id = ascii_lowered(value);
            } else if (name == "hidden") {
                traits.hidden = true;
            } else if (name == "aria-hidden") {
                traits.hidden = traits.hidden || value == "true";
            } else if (name == "style") {
                std::string s;
                for (char c : value)
                    if (!is_text_space(c)) s += ascii_lower(c);
                traits.hidden = traits.hidden || s.find("display:none") != std::string::npos ||
                                s.find("visibility:hidden") != std::string::npos;
            } else if (name == "role") {
                for (std::string_view r :
                     {"menu", "menubar", "complementary", "navigation", "alert", "alertdialog", "dialog"})
                    traits.unlikely_role = traits.unlikely_role || value == r;
            }
        }
        int weight = 0;
        for (const std::string* part : {&cls, &id}) {
            if (part->empty()) continue;
            if (negative_marker(*part)) weight -= 25;
            if (positive_marker(*part)) weight += 25;
        }
        traits.weight = static_cast<int8_t>(weight);
        if (!cls.empty() || !id.empty()) {
            const std::string markers = cls + " " + id;
            traits.unlikely = unlikely_candidate(markers) && !maybe_candidate(markers);
            traits.share = markers.find("share") != std::string::npos;
        }
        return traits;
    }

    int class_weight(size_t i) const { return rules_.weight_classes ? traits_[i].weight : 0; }

    bool left_out(size_t i, bool in_table_or_code) const {
        const Tag t = tag(i);
        const Traits& traits = traits_[i];
        if (always_left_out(t) || traits.hidden) return true;
        if (!rules_.strip_unlikely || t == GUMBO_TAG_BODY || t == GUMBO_TAG_A || t == GUMBO_TAG_HTML)
            return false;
        if (traits.unlikely_role) return true;
        return !in_table_or_code && traits.unlikely;
    }

    void exclude() {
        excluded_.assign(n_, 0);
        in_table_or_code_.assign(n_, 0);
        for (size_t i = 1; i < n_; ++i) {
            const size_t p = parent(i);
            in_table_or_code_[i] =
                in_table_or_code_[p] || (p > 0 && (tag(p) == GUMBO_TAG_TABLE || tag(p) == GUMBO_TAG_CODE));
            excluded_[i] = excluded_[p] || (element(i) && left_out(i, in_table_or_code_[i]));
        }
        leave_out_title_heading();
    }

    // The first h1 or h2 that says nearly all the title says is the title again, not part of the text.
    // Only the first headings are looked at, and only a title and headings of a title's length: no page
    // makes this cost more than a few comparisons of short texts.
    void leave_out_title_heading() {
        constexpr size_t kLongest = 2048, kHeadings = 64;
        if (title_.empty() || title_.size() > kLongest) return;
        size_t seen = 0;
        for (size_t i = 1; i < n_ && seen < kHeadings; ++i) {
            if (excluded_[i]) {
                i = end(i) - 1;
                continue;
            }
            if (!element(i) || (tag(i) != GUMBO_TAG_H1 && tag(i) != GUMBO_TAG_H2)) continue;
            ++seen;
            std::string heading;
            for (size_t j = i + 1; j < end(i) && heading.size() <= kLongest; ++j)
                if (doc_[j].is_text) heading += doc_.text(j);
            if (heading.size() <= kLongest && text_similarity(heading, title_) > 0.75) {
                for (size_t j = i; j < end(i); ++j)
                    excluded_[j] = 1;
                return;
            }
        }
    }

    void measure() {
        counts_.assign(n_, Counts{});
        for (size_t i = n_; i-- > 1;) {
            if (excluded_[i]) continue;
            if (doc_[i].is_text) {
                const std::string_view text = doc_.text(i);
                int32_t length = 0, commas = 0;
                bool blank = true;
                for (size_t k = 0; k < text.size(); ++k) {
                    if (is_text_space(text[k])) {
                        if (!blank) ++length;
                        blank = true;
                        continue;
                    }
                    blank = false;
                    if ((static_cast<unsigned char>(text[k]) & 0xc0) != 0x80) ++length;
                    size_t comma = 0;
                    if (is_comma_at(text, k, &comma)) ++commas;
                }
                counts_[i].len = length;
                counts_[i].commas = commas;
            } else {
                switch (tag(i)) {
                    case GUMBO_TAG_A:
                        counts_[i].link_len = counts_[i].len;
                        break;
                    case GUMBO_TAG_P:
                        ++counts_[i].p;
                        break;
                    case GUMBO_TAG_IMG:
                        ++counts_[i].img;
                        break;
                    case GUMBO_TAG_LI:
                        ++counts_[i].li;
                        break;
                    case GUMBO_TAG_INPUT:
                        ++counts_[i].input;
                        break;
                    case GUMBO_TAG_H1:
                    case GUMBO_TAG_H2:
                    case GUMBO_TAG_H3:
                    case GUMBO_TAG_H4:
                    case GUMBO_TAG_H5:
                    case GUMBO_TAG_H6:
                        counts_[i].heading_len = counts_[i].len;
                        break;
                    case GUMBO_TAG_UL:
                    case GUMBO_TAG_OL:
                        counts_[i].list_len = counts_[i].len;
                        break;
                    default:
                        break;
                }
            }
            const size_t p = parent(i);
            counts_[p] += counts_[i];
        }
    }

    void initialise(size_t i) {
        if (scored_[i]) return;
        scored_[i] = 1;
        double base = 0;
        switch (tag(i)) {
            case GUMBO_TAG_DIV:
                base = 5;
                break;
            case GUMBO_TAG_PRE:
            case GUMBO_TAG_TD:
            case GUMBO_TAG_BLOCKQUOTE:
                base = 3;
                break;
            case GUMBO_TAG_ADDRESS:
            case GUMBO_TAG_OL:
            case GUMBO_TAG_UL:
            case GUMBO_TAG_DL:
            case GUMBO_TAG_DD:
            case GUMBO_TAG_DT:
            case GUMBO_TAG_LI:
            case GUMBO_TAG_FORM:
                base = -3;
                break;
            case GUMBO_TAG_H1:
            case GUMBO_TAG_H2:
            case GUMBO_TAG_H3:
            case GUMBO_TAG_H4:
            case GUMBO_TAG_H5:
            case GUMBO_TAG_H6:
            case GUMBO_TAG_TH:
                base = -5;
                break;
            default:
                break;
        }
        score_[i] = base + class_weight(i);
    }

    // A paragraph's score goes to its ancestors, less with every level.
    void add_unit(size_t first_ancestor, int32_t length, int32_t commas) {
        if (length < 25) return;
        const double points = 1 + commas + std::min(length / 100, 3);
        size_t a = first_ancestor;
        for (int level = 0; level < 5 && element(a); ++level, a = parent(a)) {
            initialise(a);
            score_[a] += level == 0 ? points : level == 1 ? points / 2 : points / (level * 3);
        }
    }

    // A div holding nothing but one paragraph (no text of its own, few links) is only that paragraph's
    // frame: the paragraph scores the div's parent, and the div reads as a paragraph among its siblings.
    bool frames_one_paragraph(size_t i) const {
        if (tag(i) != GUMBO_TAG_DIV || link_density(i) >= 0.25) return false;
        const size_t child = only_element_child(i);
        return child != 0 && tag(child) == GUMBO_TAG_P;
    }

    void score() {
        score_.assign(n_, 0);
        scored_.assign(n_, 0);
        paragraph_like_.assign(n_, 0);
        for (size_t i = 1; i < n_; ++i) {
            if (excluded_[i]) {
                i = end(i) - 1;
                continue;
            }
            if (!element(i)) continue;
            switch (tag(i)) {
                case GUMBO_TAG_P: {
                    paragraph_like_[i] = 1;
                    size_t receiver = parent(i);
                    if (element(receiver) && paragraph_like_[receiver]) receiver = parent(receiver);
                    add_unit(receiver, counts_[i].len, counts_[i].commas);
                    break;
                }
                case GUMBO_TAG_PRE:
                case GUMBO_TAG_TD:
                case GUMBO_TAG_SECTION:
                case GUMBO_TAG_H2:
                case GUMBO_TAG_H3:
                case GUMBO_TAG_H4:
                case GUMBO_TAG_H5:
                case GUMBO_TAG_H6:
                    add_unit(parent(i), counts_[i].len, counts_[i].commas);
                    break;
                case GUMBO_TAG_DIV: {
                    // A div's own inline text counts as a paragraph of its own.
                    int32_t blocks_len = 0, blocks_commas = 0;
                    bool has_block = false;
                    for (size_t c = i + 1; c < end(i); c = end(c)) {
                        if (element(c) && is_block_child(tag(c))) {
                            has_block = true;
                            blocks_len += counts_[c].len;
                            blocks_commas += counts_[c].commas;
                        }
                    }
                    if (!has_block) {
                        // Inline content only: the div is a paragraph in all but name.
                        paragraph_like_[i] = 1;
                        add_unit(parent(i), counts_[i].len, counts_[i].commas);
                    } else if (frames_one_paragraph(i)) {
                        paragraph_like_[i] = 1;
                    } else {
                        add_unit(i, counts_[i].len - blocks_len, counts_[i].commas - blocks_commas);
                    }
                    break;
                }
                default:
                    break;
            }
        }
        for (size_t i = 1; i < n_; ++i)
            if (scored_[i]) score_[i] *= 1 - link_density(i);
    }

    bool ancestor_of(size_t a, size_t d) const { return a < d && d < end(a); }

    size_t only_element_child(size_t i) const {
        size_t found = 0, count = 0;
        for (size_t c = i + 1; c < end(i); c = end(c)) {
            if (element(c)) {
                found = c;
                ++count;
            } else if (counts_[c].len > 0) {
                return 0;
            }
        }
        return count == 1 ? found : 0;
    }

    std::vector<size_t> choose() {
        std::vector<size_t> top;
        for (size_t i = 1; i < n_; ++i) {
            if (!scored_[i]) continue;
            auto at = std::find_if(top.begin(), top.end(), [&](size_t t) { return score_[i] > score_[t]; });
            if (static_cast<size_t>(at - top.begin()) >= options_.max_top_candidates) continue;
            top.insert(at, i);
            if (top.size() > options_.max_top_candidates) top.pop_back();
        }
        if (top.empty() || tag(top.front()) == GUMBO_TAG_BODY || body_ == 0) return {body_};
        size_t best = top.front();

        // Several strong candidates under one ancestor: the ancestor holds the article.
        std::vector<size_t> alternatives;
        for (size_t k = 1; k < top.size(); ++k)
            if (score_[best] > 0 && score_[top[k]] / score_[best] >= 0.75) alternatives.push_back(top[k]);
        if (alternatives.size() >= 3) {
            for (size_t p = parent(best); element(p) && tag(p) != GUMBO_TAG_BODY; p = parent(p)) {
                const auto holds = std::count_if(alternatives.begin(), alternatives.end(),
                                                 [&](size_t a) { return ancestor_of(p, a); });
                if (holds >= 3) {
                    best = p;
                    initialise(best);
                    break;
                }
            }
        }
        // A parent that scores higher than its child is the better container.
        double last = score_[best];
        const double threshold = last / 3;
        for (size_t p = parent(best); element(p) && tag(p) != GUMBO_TAG_BODY; p = parent(p)) {
            if (!scored_[p]) continue;
            if (score_[p] < threshold) break;
            if (score_[p] > last) {
                best = p;
                break;
            }
            last = score_[p];
        }
        // An only child says no more than its parent.
        for (size_t p = parent(best); element(p) && tag(p) != GUMBO_TAG_BODY && only_element_child(p) == best;
             p = parent(p)) {
            best = p;
            initialise(best);
        }

        // Siblings that score well, or read like paragraphs, belong to the article too.
        std::vector<size_t> roots;
        const size_t p = parent(best);
        const double sibling_threshold = std::max(10.0, score_[best] * 0.2);
        const auto best_class = doc_.attribute(best, "class");
        for (size_t c = p + 1; c < end(p); c = end(c)) {
            if (!element(c) || excluded_[c]) continue;
            if (c == best) {
                roots.push_back(c);
                continue;
            }
            double bonus = 0;
            if (auto cls = doc_.attribute(c, "class");
                cls && best_class && !cls->empty() && *cls == *best_class)
                bonus = score_[best] * 0.2;
            if (scored_[c] && score_[c] + bonus >= sibling_threshold) {
                roots.push_back(c);
            } else if (paragraph_like_[c]) {
                const double density = link_density(c);
                if (counts_[c].len > 80 && density < 0.25) {
                    roots.push_back(c);
                } else if (counts_[c].len > 0 && counts_[c].len < 80 && density == 0 && ends_a_sentence(c)) {
                    roots.push_back(c);
                }
            }
        }
        return roots;
    }

    // A full stop before a blank or at the end: the short text holds a sentence, not a label.
    bool ends_a_sentence(size_t i) const {
        std::string text;
        for (size_t j = i + 1; j < end(i); ++j)
            if (doc_[j].is_text && !excluded_[j]) text += doc_.text(j);
        while (!text.empty() && is_text_space(text.back()))
            text.pop_back();
        if (!text.empty() && text.back() == '.') return true;
        for (size_t k = 0; k + 1 < text.size(); ++k)
            if (text[k] == '.' && text[k + 1] == ' ') return true;
        return false;
    }

    bool should_clean(size_t i) const {
        const Tag t = tag(i);
        if (traits_[i].share && counts_[i].len < static_cast<int32_t>(options_.char_threshold)) return true;
        if (t != GUMBO_TAG_FORM && t != GUMBO_TAG_FIELDSET && t != GUMBO_TAG_TABLE && t != GUMBO_TAG_UL &&
            t != GUMBO_TAG_OL && t != GUMBO_TAG_DIV)
            return false;
        if (t == GUMBO_TAG_TABLE && has_data_cells(i)) return false;
        const int weight = class_weight(i);
        bool is_list = t == GUMBO_TAG_UL || t == GUMBO_TAG_OL;
        // A list's own score starts below zero (see initialise), which says nothing about whether to cut
        // it: a list of story teasers would come out negative. Its weight alone decides here.
        const double content_score = scored_[i] && !is_list ? score_[i] : 0;
        if (weight + content_score < 0) return true;
        const double density = link_density(i);
        if (!is_list && counts_[i].len > 0) is_list = double(counts_[i].list_len) / counts_[i].len > 0.9;
        if (counts_[i].commas >= 10) return false;
        const int32_t p = counts_[i].p, img = counts_[i].img, li = counts_[i].li - 100,
                      input = counts_[i].input;
        const double heading_density =
            counts_[i].len == 0 ? 0 : double(counts_[i].heading_len) / counts_[i].len;
        const int32_t length = counts_[i].len;
        return (img > 1 && double(p) / img < 0.5) || (!is_list && li > p) || (input > p / 3) ||
               (!is_list && heading_density < 0.9 && length < 25 && (img == 0 || img > 2)) ||
               (!is_list && weight < 25 && density > 0.2) || (weight >= 25 && density > 0.5);
    }

    bool has_data_cells(size_t i) const {
        for (size_t j = i + 1; j < end(i); ++j)
            if (element(j) && (tag(j) == GUMBO_TAG_TH || tag(j) == GUMBO_TAG_CAPTION)) return true;
        return false;
    }

    // Innermost first, as a reader would tidy a page: an element is judged by what is left of it once
    // the parts of it that go have gone (a hidden gallery's image no longer counts against its caption).
    // Divs (and share widgets) go first, each judged with the lists and tables it holds, so that a block
    // of teaser links goes whole, heading and all; the lists, tables and forms left are judged after.
    void clean(const std::vector<size_t>& roots) {
        for (int pass = 0; pass < 2; ++pass) {
            removed_.assign(n_, Counts{});
            for (size_t root : roots) {
                for (size_t i = end(root); i-- > root + 1;) {
                    if (!element(i) || excluded_[i]) continue;
                    counts_[i] -= removed_[i];
                    const bool first = tag(i) == GUMBO_TAG_DIV || traits_[i].share;
                    const size_t p = parent(i);
                    if (first == (pass == 0) && should_clean(i)) {
                        excluded_[i] = 1;
                        removed_[p] += counts_[i];
                    }
                    removed_[p] += removed_[i];
                }
            }
        }
    }

    std::string write(const std::vector<size_t>& roots) const {
        std::string out;
        Break pending = Break::none;
        auto request = [&](Break b) {
            if (out.empty()) return;
            if (pending == Break::none || b == Break::paragraph ||
                (b == Break::line && pending == Break::space))
                pending = b;
        };
        auto flush = [&]() {
            if (pending == Break::paragraph) out += "\n\n";
            if (pending == Break::line) out += '\n';
            if (pending == Break::space) out += ' ';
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
                            flush();
                            out += c;
                        }
                    }
                } else {
                    const Break b = break_of(tag(i));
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

    const HtmlDocument& doc_;
    const ArticleOptions& options_;
    size_t n_;
    std::string_view title_;
    size_t body_ = 0;
    Rules rules_;
    std::vector<Traits> traits_;
    // paragraph_like_: a p, or a div that reads as one (see score).
    std::vector<uint8_t> excluded_, in_table_or_code_, scored_, paragraph_like_;
    // Sums over the text and elements of each subtree.
    struct Counts {
        int32_t len = 0, link_len = 0, commas = 0, p = 0, img = 0, li = 0, input = 0, heading_len = 0,
                list_len = 0;
        Counts& operator+=(const Counts& o) { return add(o, 1); }
        Counts& operator-=(const Counts& o) { return add(o, -1); }
        Counts& add(const Counts& o, int32_t sign) {
            len += sign * o.len;
            link_len += sign * o.link_len;
            commas += sign * o.commas;
            p += sign * o.p;
            img += sign * o.img;
            li += sign * o.li;
            input += sign * o.input;
            heading_len += sign * o.heading_len;
            list_len += sign * o.list_len;
            return *this;
        }
    };
    // counts_ less what the cleanup cut; removed_: what it cut inside each element so far.
    std::vector<Counts> counts_, removed_;
    std::vector<float> score_;
};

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

    Extraction extraction(doc, options, article.title);
    // Each try drops one more rule; the longest text wins when none reaches the threshold.
    Rules rules;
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
