// How close the article extractor comes to a folder of reference pages, each a folder <name> holding
// source.html (the page), expected.html (the article a reader should get) and expected-metadata.json
// (whose "title" is the title it should get). Run with the folder as its one argument; it prints, per
// page, the word F1 of our text against the text of expected.html and whether the title matches, then
// the mean F1, the pages under 0.9 and the exact titles. Without an argument (as scripts/bench runs every
// benchmark) it says so and does nothing: the pages are third-party data that the repository does not hold.
//
// How words are counted: the text is decoded as UTF-8 and lower-cased (ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic capitals). A word is a run of letters and digits: ASCII letters and
// digits, and every code point from U+00C0 up that is not punctuation, a symbol or a space (Latin-1
// signs, general punctuation, arrows to dingbats, CJK symbols, full-width punctuation and everything
// from U+1F000, which holds the emoji). Each CJK ideograph, kana and Hangul syllable is a word of its own,
// since those scripts do not space their words. F1 is taken over the words as a multiset: the overlap
// is the sum, over each distinct word, of the smaller of its two counts; precision is the overlap over
// our word count, recall the overlap over the expected count. Two empty texts score 1, one empty text 0.
// The expected text is every text node of expected.html in document order; ours is the article text of
// extract_article over source.html. Titles are compared exactly once blanks are trimmed at both ends and
// each run of blanks inside is one space (stored copies of a page disagree on how a title wraps).
// A second argument names one page whose text is printed, with the words it lacks and has too many of.
#include "core/utf8.h"
#include "web/html_document.h"
#include "web/readable_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool read_file(const fs::path& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    *out = buffer.str();
    return true;
}

char32_t lower(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x138 && c != 0x149 && c != 0x17F) {
        // Latin Extended-A pairs capitals and small letters, the capital first; the pairs shift by one
        // between U+0138 and U+0149, and again from U+0178.
        const bool odd_capitals = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (c == 0x178) return 0xFF;
        if ((c % 2 == 1) == odd_capitals) return c + 1;
        return c;
    }
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

bool is_word_char(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (c < 0xC0) return c == 0xAA || c == 0xB5 || c == 0xBA;
    if (c == 0xD7 || c == 0xF7) return false;
    if (c >= 0x2000 && c <= 0x2BFF) return false;  // punctuation, signs, arrows, shapes, dingbats
    if (c >= 0x2E00 && c <= 0x2E7F) return false;
    if (c >= 0x3000 && c <= 0x303F) return false;  // CJK symbols and punctuation
    if (c >= 0xFE30 && c <= 0xFE4F) return false;
    if ((c >= 0xFF00 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) ||
        (c >= 0xFF5B && c <= 0xFF65))
        return false;
    if (c == 0xFFFD || c == 0xFEFF) return false;
    if (c >= 0x1F000) return false;
    return true;
}

bool stands_alone(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF);
}

std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    auto finish = [&]() {
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
    };
    for (size_t pos = 0; pos < text.size();) {
        const char32_t c = quorvel::utf8_next(text, pos);
        if (!is_word_char(c)) {
            finish();
        } else if (stands_alone(c)) {
            finish();
            quorvel::utf8_append(word, c);
            finish();
        } else {
            quorvel::utf8_append(word, lower(c));
        }
    }
    finish();
    return words;
}

double word_f1(std::string_view ours, std::string_view expected) {
    const auto a = words_of(ours), b = words_of(expected);
    if (a.empty() && b.empty()) return 1.0;
    if (a.empty() || b.empty()) return 0.0;
    std::unordered_map<std::string, long> counts;
    for (const auto& w : b)
        ++counts[w];
    long overlap = 0;
    for (const auto& w : a) {
        auto it = counts.find(w);
        if (it != counts.end() && it->second > 0) {
            --it->second;
            ++overlap;
        }
    }
    if (overlap == 0) return 0.0;
    const double precision = double(overlap) / double(a.size()), recall = double(overlap) / double(b.size());
    return 2 * precision * recall / (precision + recall);
}

std::string text_content(std::string_view html) {
    const quorvel::HtmlDocument doc(html);
    std::string out;
    for (size_t i = 1; i < doc.size(); ++i)
        if (doc[i].is_text) {
            out += doc.text(i);
            out += ' ';
        }
    return out;
}

std::string collapsed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    std::string out;
    for (char c : s) {
        if (!blank(c)) {
            out += c;
        } else if (!out.empty() && out.back() != ' ') {
            out += ' ';
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The words one text has more often than the other, most first.
std::string surplus(std::string_view more, std::string_view fewer) {
    std::unordered_map<std::string, long> counts;
    for (const auto& w : words_of(more))
        ++counts[w];
    for (const auto& w : words_of(fewer))
        --counts[w];
    std::vector<std::pair<long, std::string>> left;
    for (const auto& [w, n] : counts)
        if (n > 0) left.emplace_back(n, w);
    std::sort(left.begin(), left.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::string out;
    for (size_t k = 0; k < left.size() && k < 60; ++k)
        out += left[k].second + (left[k].first > 1 ? "x" + std::to_string(left[k].first) : "") + " ";
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf(
            "no folder of pages given (usage: %s <folder of <name>/{source.html,expected.html,"
            "expected-metadata.json}>); nothing scored\n",
            argv[0]);
        return 0;
    }
    std::vector<fs::path> pages;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(argv[1], error))
        if (entry.is_directory() && fs::exists(entry.path() / "source.html") &&
            fs::exists(entry.path() / "expected.html"))
            pages.push_back(entry.path());
    if (error) {
        std::fprintf(stderr, "cannot read %s: %s\n", argv[1], error.message().c_str());
        return 2;
    }
    std::sort(pages.begin(), pages.end());
    const std::string shown = argc > 2 ? argv[2] : "";

    double total = 0;
    int under = 0, titles = 0, with_titles = 0;
    for (const auto& page : pages) {
        std::string source, expected, metadata;
        read_file(page / "source.html", &source);
        read_file(page / "expected.html", &expected);
        const quorvel::Article article = quorvel::extract_article(source);
        const std::string expected_text = text_content(expected);
        const double f1 = word_f1(article.text, expected_text);
        if (page.filename() == shown)
            std::printf("%s\n-- missing: %s\n-- extra: %s\n", article.text.c_str(),
                        surplus(expected_text, article.text).c_str(),
                        surplus(article.text, expected_text).c_str());
        total += f1;
        if (f1 < 0.9) ++under;

        std::string expected_title;
        bool has_title = false;
        if (read_file(page / "expected-metadata.json", &metadata)) {
            const auto json = nlohmann::json::parse(metadata, nullptr, false);
            if (json.is_object() && json.contains("title") && json["title"].is_string()) {
                expected_title = collapsed(json["title"].get<std::string>());
                has_title = true;
            }
        }
        const std::string title = collapsed(article.title);
        const bool same = has_title && title == expected_title;
        with_titles += has_title ? 1 : 0;
        titles += same ? 1 : 0;
        std::printf("%-40s f1 %.3f  title %s", page.filename().string().c_str(), f1,
                    !has_title ? "-"
                    : same     ? "ok"
                               : "differs");
        if (has_title && !same)
            std::printf("  (ours \"%s\", expected \"%s\")", title.c_str(), expected_title.c_str());
        std::printf("\n");
    }
    if (pages.empty()) {
        std::printf("no pages under %s\n", argv[1]);
        return 1;
    }
    std::printf("pages: %zu, mean f1: %.4f, under 0.9: %d, exact titles: %d/%d\n", pages.size(),
                total / double(pages.size()), under, titles, with_titles);
    return 0;
}
