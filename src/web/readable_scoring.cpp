// How the extractor finds the article: text is measured per subtree, paragraphs score their ancestors,
// and the best container is chosen with the siblings that belong with it.
#include "web/readable_extraction.h"

#include "web/readable_rules.h"

#include <algorithm>
#include <string>

namespace quorvel::readable {

// A link within the page (a footnote, a tab, a contents entry) does not take the reader away: its text
// weighs less than that of one that does.
int32_t Extraction::link_length(size_t a, int32_t length) const {
    const auto href = doc_.attribute(a, "href");
    return href && href->starts_with('#') ? length * 3 / 10 : length;
}

void Extraction::measure() {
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
                    counts_[i].link_len = link_length(i, counts_[i].len);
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

void Extraction::initialise(size_t i) {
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

// A paragraph's score goes to its ancestors, less with every level: a point for being a paragraph, one
// for each clause it holds (its commas and one) and one per hundred characters, up to three.
void Extraction::add_unit(size_t first_ancestor, int32_t length, int32_t commas) {
    if (length < 25) return;
    const double points = 2 + commas + std::min(length / 100, 3);
    size_t a = first_ancestor;
    for (int level = 0; level < 5 && element(a); ++level, a = parent(a)) {
        initialise(a);
        score_[a] += level == 0 ? points : level == 1 ? points / 2 : points / (level * 3);
    }
}

// A div holding nothing but one paragraph (no text of its own, few links) is only that paragraph's
// frame: the paragraph scores the div's parent, and the div reads as a paragraph among its siblings.
bool Extraction::frames_one_paragraph(size_t i) const {
    if (tag(i) != GUMBO_TAG_DIV || link_density(i) >= 0.25) return false;
    const size_t child = only_element_child(i);
    return child != 0 && tag(child) == GUMBO_TAG_P;
}

void Extraction::score() {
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

size_t Extraction::only_element_child(size_t i) const {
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

std::vector<size_t> Extraction::choose() {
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
        if (auto cls = doc_.attribute(c, "class"); cls && best_class && !cls->empty() && *cls == *best_class)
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
bool Extraction::ends_a_sentence(size_t i) const {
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

}  // namespace quorvel::readable
