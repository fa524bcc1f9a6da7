// The generation loop on llama.cpp alone, the peer the engine's own loop is measured against: the same
// context, one batch for the prompt, a greedy sampler, pieces appended.
#pragma once

#include <llama.h>

#include <cstdint>

namespace quorvel::bench {

// The number of tokens produced (fewer than `max_tokens` when the model ends its text).
int direct_generation(llama_model* model, const char* prompt, std::uint32_t context_length,
                      std::uint32_t max_tokens);

}  // namespace quorvel::bench
