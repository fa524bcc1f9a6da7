// Writes tiny random-weight Whisper folders for tests and benchmarks: "config.json", a "tokenizer.json"
// with the five special tokens, and "model.safetensors" in the real checkpoint tensor names. A hand-set
// variant makes every decoder run prefer one token id.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::testing {

// Token ids of every tiny Whisper tokenizer: 0-255 the bytes, then two words, then the specials.
inline constexpr std::uint32_t kWhisperWordHi = 256;     // "Ġhi", decoded " hi"
inline constexpr std::uint32_t kWhisperWordHello = 257;  // "hello"
inline constexpr std::uint32_t kWhisperEndOfText = 258;
inline constexpr std::uint32_t kWhisperStartOfTranscript = 259;
inline constexpr std::uint32_t kWhisperFirstLanguage = 260;  // "<|en|>", then "<|de|>"
inline constexpr std::uint32_t kWhisperTranslate = 262;
inline constexpr std::uint32_t kWhisperTranscribe = 263;
inline constexpr std::uint32_t kWhisperNoTimestamps = 264;

struct TinyWhisper {
    unsigned seed = 7;
    std::uint64_t num_mel_bins = 80;
    std::uint64_t d_model = 16;
    std::uint64_t heads = 2;  // encoder and decoder
    std::uint64_t encoder_layers = 1;
    std::uint64_t decoder_layers = 1;
    std::uint64_t ffn = 32;
    std::uint64_t vocab_size = 300;  // 51,865 or more makes a multilingual model
    std::uint64_t max_source_positions = 1500;
    std::uint64_t max_target_positions = 32;
    float scale = 0.2f;         // standard deviation of the random weights
    std::string dtype = "F32";  // "F32", "F16" or "BF16" in the file
    // Hand-set decoder: every run's logits are 1 for this id and 0 for every other one.
    std::optional<std::uint32_t> forced_token = std::nullopt;
};

struct TinyTensor {
    std::string name;
    std::vector<std::uint64_t> shape;  // outermost first
    std::vector<float> values;
};

nlohmann::ordered_json tiny_whisper_config(const TinyWhisper& options);
nlohmann::ordered_json tiny_whisper_tokenizer();
// Every tensor of the network, deterministic for the options.
std::vector<TinyTensor> tiny_whisper_tensors(const TinyWhisper& options);

// A safetensors file of `tensors` in `dtype`; false when it could not be written.
bool write_safetensors(const std::filesystem::path& path, const std::vector<TinyTensor>& tensors,
                       const std::string& dtype = "F32");
// The three files in `folder` (created when missing); false when one could not be written.
bool write_tiny_whisper(const std::filesystem::path& folder, const TinyWhisper& options = {});

}  // namespace quorvel::testing
