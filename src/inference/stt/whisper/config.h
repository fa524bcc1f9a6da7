// The sizes of a Whisper network as its "config.json" gives them.
#pragma once

#include "core/app_error.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace quorvel {

// The mel filter bank has this many rows, so a model cannot ask for more bands.
inline constexpr std::uint64_t kMaxMelBins = 80;

struct WhisperConfig {
    std::uint64_t num_mel_bins = 0;
    std::uint64_t max_source_positions = 0;
    std::uint64_t d_model = 0;
    std::uint64_t encoder_attention_heads = 0;
    std::uint64_t encoder_layers = 0;
    std::uint64_t vocab_size = 0;
    std::uint64_t max_target_positions = 0;
    std::uint64_t decoder_attention_heads = 0;
    std::uint64_t decoder_layers = 0;
    std::vector<std::uint32_t> suppress_tokens;  // kept, never applied
};

// One JSON object; keys matched exactly, others ignored, none repeated. VALIDATION_ERROR
// "Whisper config invalid: {}" with the reader's message, also for `num_mel_bins` outside 1..80.
Result<WhisperConfig> parse_whisper_config(std::string_view text);

}  // namespace quorvel
