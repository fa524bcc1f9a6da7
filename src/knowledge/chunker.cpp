// The word chunker.
#include "knowledge/chunker.h"

#include "core/utf8.h"
#include "core/white_space.h"

#include <algorithm>

namespace quorvel {

namespace {

constexpr size_t kChunkBudget = 1200;  // sum of (word bytes + 1) a chunk may reach
constexpr size_t kOverlapBytes = 150;  // the repeated tail reaches at least this sum

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    size_t pos = 0;
    size_t start = std::string_view::npos;
    while (pos < text.size()) {
        const size_t at = pos;
        const char32_t cp = utf8_next(text, pos);
        if (is_unicode_white_space(cp)) {
            if (start != std::string_view::npos) words.push_back(text.substr(start, at - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = at;
        }
    }
    if (start != std::string_view::npos) words.push_back(text.substr(start));
    return words;
}

}  // namespace

std::vector<std::string> chunk_words(std::string_view text) {
    const std::vector<std::string_view> words = split_words(text);
    std::vector<std::string> chunks;
    size_t s = 0;
    while (s < words.size()) {
        size_t e = s + 1;
        size_t sum = words[s].size() + 1;
        while (e < words.size() && sum + words[e].size() + 1 <= kChunkBudget) {
            sum += words[e].size() + 1;
            ++e;
        }
        std::string chunk(words[s]);
        for (size_t i = s + 1; i < e; ++i) {
            chunk += ' ';
            chunk += words[i];
        }
        chunks.push_back(std::move(chunk));
        if (e == words.size()) break;
        if (e - s == 1) {
            s = e;
            continue;
        }
        // Walk back from the last word until the tail reaches the overlap, never before the second word.
        size_t j = e;
        size_t tail = 0;
        for (;;) {
            --j;
            if (j <= s + 1) {
                j = s + 1;
                break;
            }
            tail += words[j].size() + 1;
            if (tail >= kOverlapBytes) break;
        }
        s = std::max(j, s + 1);
    }
    return chunks;
}

}  // namespace quorvel
