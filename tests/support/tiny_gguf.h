// Writes tiny llama-architecture GGUF models for tests and benchmarks: random weights with a byte-level
// BPE vocabulary, or a scripted model whose greedy successor of each token is fixed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace quorvel::testing {

// Token ids of every tiny model: 0-255 are the bytes, then six merges, then the control tokens.
inline constexpr int kTinyBos = 262;  // "<|endoftext|>"
inline constexpr int kTinyEos = 264;  // "<|im_end|>", the end of generation

struct TinyGguf {
    unsigned seed = 1234;
    std::uint32_t context_length = 512;
    bool causal = true;  // false writes llama.attention.causal = false (an embedding-style model)
    std::uint32_t n_embd = 64, n_head = 4, n_head_kv = 2, n_layer = 2, n_ff = 128;
    // Scripted model: when `next` is not empty every weight is zero except a table that makes token t
    // followed by next[t] under greedy decoding (and nearly always at any temperature); tokens not in
    // the table are followed by `next_default`.
    std::map<int, int> next;
    int next_default = 'a';
};

// Writes the model; false when the file could not be written.
bool write_tiny_gguf(const std::filesystem::path& path, const TinyGguf& options = {});

}  // namespace quorvel::testing
