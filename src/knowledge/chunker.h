// Cutting a source's text into overlapping chunks of whole words for embedding: each chunk stays within
// 1,200 bytes of words plus one separator each, and the next one repeats the last ~150 bytes of words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Words are maximal runs of characters without the Unicode White_Space property, joined in a chunk by
// single spaces. A word longer than the limit is a chunk by itself. No words: no chunks.
std::vector<std::string> chunk_words(std::string_view text);

}  // namespace quorvel
