// The word chunker: budgets, overlaps, long words and Unicode white space.
#include "knowledge/chunker.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// `count` words "w{i}" padded with 'x' to `bytes` bytes each, separated by single blanks.
std::vector<std::string> make_words(size_t count, size_t bytes) {
    std::vector<std::string> words;
    for (size_t i = 0; i < count; ++i) {
        std::string w = "w" + std::to_string(i);
        w.resize(bytes, 'x');
        words.push_back(w);
    }
    return words;
}

std::string join(const std::vector<std::string>& words, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; ++i)
        out += (i == from ? "" : " ") + words[i];
    return out;
}

TEST(ChunkerTest, BudgetsAndOverlapsFollowTheWordLengths) {
    struct Case {
        size_t count, bytes;
        std::vector<std::pair<size_t, size_t>> chunks;  // word ranges [from, to)
    };
    // clang-format off
    const Case cases[] = {
        {10, 199, {{0, 6}, {5, 10}}},                  // six words fill 1,200; the last one repeats
        {120, 9, {{0, 120}}},                          // exactly 1,200: one chunk
        {121, 9, {{0, 120}, {105, 121}}},              // the tail of 15 words reaches 150
        {4, 500, {{0, 2}, {1, 3}, {2, 4}}},            // two words each, never before the second word
        {1, 3, {{0, 1}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        const auto words = make_words(c.count, c.bytes);
        std::string text;
        for (const auto& w : words)
            text += w + "  \n";
        std::vector<std::string> expected;
        for (auto [from, to] : c.chunks)
            expected.push_back(join(words, from, to));
        EXPECT_EQ(chunk_words(text), expected) << c.count << " words of " << c.bytes;
    }
}

TEST(ChunkerTest, AWordOverTheBudgetIsAChunkOfItsOwn) {
    const std::string long_word(1500, 'a');
    EXPECT_EQ(chunk_words("short " + long_word + " next"),
              (std::vector<std::string>{"short", long_word, "next"}));
}

TEST(ChunkerTest, OnlyUnicodeWhiteSpaceSeparatesWords) {
    EXPECT_TRUE(chunk_words(" \t\r\n\u00a0\u3000\u2028").empty());
    EXPECT_EQ(chunk_words("a\u00a0b\u2003c\u200bd"), (std::vector<std::string>{"a b c\u200bd"}));
}

}  // namespace
}  // namespace quorvel
