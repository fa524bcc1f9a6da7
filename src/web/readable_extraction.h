// The article extractor's working state, shared by its steps: the cleaning (readable_cleaning.cpp),
// the scoring (readable_scoring.cpp) and the assembling of the text (readable_assembly.cpp). Each pass
// is one loop over the flat document in order (or its reverse, which visits every node after all of its
// descendants), so depth never reaches the call stack. Only readable_text.cpp uses it.
#pragma once

#include "web/html_document.h"
#include "web/readable_text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::readable {

using Tag = GumboTag;

inline bool is_text_space(char c) {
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
        read_all_traits();
        body_ = doc_.find(GUMBO_TAG_BODY).value_or(0);
        mark_data_tables();
        mark_formulas();
    }

    std::string run(const Rules& rules) {
        rules_ = rules;
        exclude();
        measure();
        score();
        std::vector<size_t> roots = choose();
        leave_out_asides(roots);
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
        bool aria_hidden = false;  // from screen readers only (see read_all_traits)
        bool unlikely_role = false;
        bool unlikely = false;  // class or id mark it as boilerplate, and nothing marks it as content
        bool share = false;     // a share widget
        bool byline = false;    // says who wrote the page, by its class, id, rel or itemprop
    };

    int class_weight(size_t i) const { return rules_.weight_classes ? traits_[i].weight : 0; }
    bool ancestor_of(size_t a, size_t d) const { return a < d && d < end(a); }
    size_t only_element_child(size_t i) const;

    // Cleaning, before the scoring (what never counts) and after it (what the chosen part holds
    // that is not article): readable_cleaning.cpp.
    Traits read_traits(size_t i) const;
    void read_all_traits();
    bool left_out(size_t i, bool in_table_or_code) const;
    void exclude();
    bool repeats_title(std::string_view heading) const;
    void leave_out_title_heading();
    void leave_out_byline();
    bool should_clean(size_t i) const;
    void mark_data_tables();
    void mark_formulas();
    void leave_out_asides(const std::vector<size_t>& roots);
    void clean(const std::vector<size_t>& roots);

    // Scoring and choosing the container: readable_scoring.cpp.
    int32_t link_length(size_t a, int32_t length) const;
    void measure();
    void initialise(size_t i);
    void add_unit(size_t first_ancestor, int32_t length, int32_t commas);
    bool frames_one_paragraph(size_t i) const;
    void score();
    std::vector<size_t> choose();
    bool ends_a_sentence(size_t i) const;

    // Assembling the text: readable_assembly.cpp.
    std::string write(const std::vector<size_t>& roots) const;

    const HtmlDocument& doc_;
    const ArticleOptions& options_;
    size_t n_;
    std::string_view title_;
    size_t body_ = 0;
    Rules rules_;
    std::vector<Traits> traits_;
    // paragraph_like_: a p, or a div that reads as one (see score).
    // formula_: an element whose text is all a MathML formula's.
    std::vector<uint8_t> excluded_, in_table_or_code_, in_figure_, in_data_table_, formula_, scored_,
        paragraph_like_;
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

}  // namespace quorvel::readable
