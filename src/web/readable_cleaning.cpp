// What the extractor leaves out: before scoring, what never holds article text (hidden parts, boilerplate
// by its class or role, the heading that repeats the title); after it, what the chosen part holds that a
// reader would not count as article (link lists, image strips, forms, share widgets).
#include "web/readable_extraction.h"

#include "core/ascii_case.h"
#include "web/page_metadata.h"
#include "web/readable_rules.h"

#include <algorithm>
#include <string>

namespace quorvel::readable {

namespace {

// The characters a reader sees: no blanks at either end, and each run of them one.
size_t visible_length(std::string_view text) {
    size_t length = 0;
    bool blank = true;
    for (char c : text) {
        if (is_text_space(c)) {
            blank = true;
            continue;
        }
        if (blank && length > 0) ++length;
        blank = false;
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++length;
    }
    return length;
}

}  // namespace

Extraction::Traits Extraction::read_traits(size_t i) const {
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
            traits.aria_hidden = traits.aria_hidden || value == "true";
        } else if (name == "style") {
            std::string s;
            for (char c : value)
                if (!is_text_space(c)) s += ascii_lower(c);
            traits.hidden = traits.hidden || s.find("display:none") != std::string::npos ||
                            s.find("visibility:hidden") != std::string::npos;
        } else if (name == "rel") {
            traits.byline = traits.byline || value == "author";
        } else if (name == "itemprop") {
            traits.byline = traits.byline || value.find("author") != std::string_view::npos;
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
        traits.byline = traits.byline || byline_marker(markers);
    }
    return traits;
}

// aria-hidden hides a part from screen readers, and readers of the page take it for decoration, so it
// is left out like a hidden part; but an image so marked right after a hidden part is what the eye sees
// in its place (the picture of a formula whose markup is hidden), and it stays.
void Extraction::read_all_traits() {
    traits_.assign(n_, Traits{});
    std::vector<size_t> last_child(n_, 0);
    for (size_t i = 1; i < n_; ++i) {
        if (doc_[i].is_text) continue;
        traits_[i] = read_traits(i);
        const size_t before = last_child[parent(i)];
        last_child[parent(i)] = i;
        const bool stands_in = tag(i) == GUMBO_TAG_IMG && before != 0 && traits_[before].hidden;
        traits_[i].hidden = traits_[i].hidden || (traits_[i].aria_hidden && !stands_in);
    }
}

bool Extraction::left_out(size_t i, bool in_table_or_code) const {
    const Tag t = tag(i);
    const Traits& traits = traits_[i];
    if (always_left_out(t) || traits.hidden) return true;
    if (!rules_.strip_unlikely || t == GUMBO_TAG_BODY || t == GUMBO_TAG_A || t == GUMBO_TAG_HTML)
        return false;
    if (traits.unlikely_role) return true;
    return !in_table_or_code && traits.unlikely && !formula_[i];
}

void Extraction::exclude() {
    excluded_.assign(n_, 0);
    in_table_or_code_.assign(n_, 0);
    in_figure_.assign(n_, 0);
    for (size_t i = 1; i < n_; ++i) {
        const size_t p = parent(i);
        in_table_or_code_[i] =
            in_table_or_code_[p] || (p > 0 && (tag(p) == GUMBO_TAG_TABLE || tag(p) == GUMBO_TAG_CODE));
        in_figure_[i] = in_figure_[p] || (p > 0 && tag(p) == GUMBO_TAG_FIGURE);
        excluded_[i] = excluded_[p] || (element(i) && left_out(i, in_table_or_code_[i]));
    }
    leave_out_title_heading();
    leave_out_byline();
}

// A heading that says nearly all the title says is the title again; so is one of a title's length (15
// characters or more, as the title reading counts) whose words the title nearly all holds (a title is
// often the heading and a tagline, or a site's name around it). A word or two of the title is a
// heading of the text.
bool Extraction::repeats_title(std::string_view heading) const {
    if (text_similarity(heading, title_) > 0.75) return true;
    return visible_length(heading) >= 15 && text_similarity(title_, heading) > 0.75;
}

// The first h1 or h2 that repeats the title is not part of the text.
// Only the first headings are looked at, and only a title and headings of a title's length: no page
// makes this cost more than a few comparisons of short texts.
void Extraction::leave_out_title_heading() {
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
        if (heading.size() <= kLongest && repeats_title(heading)) {
            for (size_t j = i; j < end(i); ++j)
                excluded_[j] = 1;
            return;
        }
    }
}

bool Extraction::should_clean(size_t i) const {
    const Tag t = tag(i);
    if (traits_[i].share && counts_[i].len < static_cast<int32_t>(options_.char_threshold)) return true;
    // An ordered list is numbered on purpose (steps, a ranking, sources): it is not judged.
    if (t != GUMBO_TAG_FORM && t != GUMBO_TAG_FIELDSET && t != GUMBO_TAG_TABLE && t != GUMBO_TAG_UL &&
        t != GUMBO_TAG_DIV)
        return false;
    if (in_data_table_[i]) return false;
    const int weight = class_weight(i);
    bool is_list = t == GUMBO_TAG_UL;
    // A list's own score starts below zero (see initialise), which says nothing about whether to cut
    // it: a list of story teasers would come out negative. Its weight alone decides here.
    const double content_score = scored_[i] && !is_list ? score_[i] : 0;
    if (weight + content_score < 0) return true;
    const double density = link_density(i);
    if (!is_list && counts_[i].len > 0) is_list = double(counts_[i].list_len) / counts_[i].len > 0.9;
    if (counts_[i].commas >= 10) return false;
    const int32_t p = counts_[i].p, img = counts_[i].img, li = counts_[i].li - 100, input = counts_[i].input;
    const double heading_density = counts_[i].len == 0 ? 0 : double(counts_[i].heading_len) / counts_[i].len;
    const int32_t length = counts_[i].len;
    // A figure's parts are short, and picture-heavy, by nature: neither cuts them.
    return (img > 1 && double(p) / img < 0.5 && !in_figure_[i]) || (!is_list && li > p) || (input > p / 3) ||
           (!is_list && heading_density < 0.9 && length < 25 && (img == 0 || img > 2) && !in_figure_[i]) ||
           (!is_list && weight < 25 && density > 0.2) || (weight >= 25 && density > 0.5);
}

// A table of data rather than of layout, told apart as a reader would: its author says so (a summary,
// a caption, header cells, column groups, a head or foot), or it is too big for a frame (ten rows, more
// than four columns, more than ten cells). A table that holds tables is layout. Nothing inside a table
// of data is cut: a cell is short, or a link, by the nature of the table.
void Extraction::mark_data_tables() {
    in_data_table_.assign(n_, 0);
    std::vector<size_t> owner(n_, 0);  // the nearest table around each node
    std::vector<int32_t> rows(n_, 0), columns(n_, 0), cells(n_, 0);
    std::vector<uint8_t> headed(n_, 0), nested(n_, 0);
    for (size_t i = 1; i < n_; ++i) {
        const size_t p = parent(i);
        owner[i] = p > 0 && tag(p) == GUMBO_TAG_TABLE ? p : owner[p];
        if (!element(i)) continue;
        const size_t table = owner[i];
        switch (tag(i)) {
            case GUMBO_TAG_TR:
                ++rows[table];
                break;
            case GUMBO_TAG_TH:
            case GUMBO_TAG_TD: {
                int32_t span = 1;
                if (auto colspan = doc_.attribute(i, "colspan")) {
                    span = 0;
                    for (char c : *colspan) {
                        if (c < '0' || c > '9' || span > 1000) break;
                        span = span * 10 + (c - '0');
                    }
                    span = std::max<int32_t>(span, 1);
                }
                if (tag(p) == GUMBO_TAG_TR) cells[p] += span;
                if (tag(i) == GUMBO_TAG_TH) headed[table] = 1;
                break;
            }
            case GUMBO_TAG_CAPTION:
                if (end(i) > i + 1) headed[table] = 1;
                break;
            case GUMBO_TAG_THEAD:
            case GUMBO_TAG_TFOOT:
            case GUMBO_TAG_COL:
            case GUMBO_TAG_COLGROUP:
                headed[table] = 1;
                break;
            case GUMBO_TAG_TABLE:
                nested[table] = 1;
                break;
            default:
                break;
        }
    }
    for (size_t i = 1; i < n_; ++i)
        if (element(i) && tag(i) == GUMBO_TAG_TR) columns[owner[i]] = std::max(columns[owner[i]], cells[i]);
    for (size_t i = 1; i < n_; ++i) {
        bool data = false;
        if (element(i) && tag(i) == GUMBO_TAG_TABLE && doc_.attribute(i, "role") != "presentation" &&
            doc_.attribute(i, "datatable") != "0") {
            data = doc_.attribute(i, "summary").has_value() || headed[i] ||
                   (!nested[i] && (rows[i] >= 10 || columns[i] > 4 || rows[i] * columns[i] > 10));
        }
        in_data_table_[i] = in_data_table_[parent(i)] || data;
    }
}

// A formula's wrapper is the formula, whatever its class says: scripts that typeset formulas give their
// wrappers class names of their own making, which may hold a boilerplate marker by chance ("menu"). The
// markup rewrite has put each formula's text in a span of its own (see markup_rewrite.h).
void Extraction::mark_formulas() {
    std::vector<uint8_t> in_math(n_, 0);
    std::vector<int32_t> visible(n_, 0), in_formula(n_, 0);
    for (size_t i = 1; i < n_; ++i) {
        const size_t p = parent(i);
        in_math[i] =
            in_math[p] || (element(i) && tag(i) == GUMBO_TAG_SPAN && doc_.attribute(i, kFormulaAttribute));
    }
    for (size_t i = n_; i-- > 1;) {
        if (doc_[i].is_text) {
            for (char c : doc_.text(i))
                visible[i] += is_text_space(c) ? 0 : 1;
            in_formula[i] = in_math[i] ? visible[i] : 0;
        }
        visible[parent(i)] += visible[i];
        in_formula[parent(i)] += in_formula[i];
    }
    formula_.assign(n_, 0);
    for (size_t i = 1; i < n_; ++i)
        formula_[i] = element(i) && visible[i] > 0 && in_formula[i] == visible[i];
}

// The first part that says who wrote the page, in a line (under a hundred characters), is the page's
// byline rather than its text. Only the first few marked parts are looked at, each as far as its first
// few thousand nodes: a line is never deeper than that.
void Extraction::leave_out_byline() {
    constexpr size_t kLongest = 100, kMarked = 64, kNodes = 4096;
    size_t seen = 0;
    for (size_t i = 1; i < n_ && seen < kMarked; ++i) {
        if (excluded_[i]) {
            i = end(i) - 1;
            continue;
        }
        if (!element(i) || !traits_[i].byline) continue;
        ++seen;
        // Blanks folded as they come, so the text held stays a line's length however the page spaces it.
        std::string text;
        for (size_t j = i + 1; j < end(i) && j < i + kNodes && visible_length(text) < kLongest; ++j) {
            if (!doc_[j].is_text || excluded_[j]) continue;
            for (char c : doc_.text(j))
                if (!is_text_space(c) || (!text.empty() && text.back() != ' '))
                    text += is_text_space(c) ? ' ' : c;
        }
        const size_t length = visible_length(text);
        if (length > 0 && length < kLongest) {
            for (size_t j = i; j < end(i); ++j)
                excluded_[j] = 1;
            return;
        }
    }
}

// An aside within the article is beside its text (a pull quote, a box of links); one that stands beside
// the article's container and scores as well as its siblings do (an author's note) is part of it.
void Extraction::leave_out_asides(const std::vector<size_t>& roots) {
    for (size_t root : roots)
        for (size_t i = root + 1; i < end(root); ++i)
            if (element(i) && tag(i) == GUMBO_TAG_ASIDE) {
                for (size_t j = i; j < end(i); ++j)
                    excluded_[j] = 1;
                i = end(i) - 1;
            }
}

// Innermost first, as a reader would tidy a page: an element is judged by what is left of it once
// the parts of it that go have gone (a hidden gallery's image no longer counts against its caption).
// Divs (and share widgets) go first, each judged with the lists and tables it holds, so that a block
// of teaser links goes whole, heading and all; the lists, tables and forms left are judged after.
void Extraction::clean(const std::vector<size_t>& roots) {
    for (int pass = 0; pass < 2; ++pass) {
        removed_.assign(n_, Counts{});
        for (size_t root : roots) {
            for (size_t i = end(root); i-- > root + 1;) {
                if (!element(i) || excluded_[i]) continue;
                // What went from inside a link was link text, whatever it held.
                if (tag(i) == GUMBO_TAG_A) removed_[i].link_len = link_length(i, removed_[i].len);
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

}  // namespace quorvel::readable
