// The Whisper encoder-decoder on ggml's CPU back end. The weights live in one back-end buffer as 32-bit
// floats; the encoder runs once per 30-second window, the decoder once per token step over the whole
// token list. Every failure is an INFERENCE_ERROR "Voice transcription failed ({step}): {why}".
#pragma once

#include "core/app_error.h"
#include "inference/stt/whisper/config.h"
#include "inference/stt/whisper/ggml_cpu.h"
#include "inference/stt/whisper/safetensors.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace quorvel {

// Frames the encoder takes per window (30 s at one frame per 10 ms) and the audio positions it yields.
inline constexpr std::int64_t kEncoderMelFrames = 3000;
inline constexpr std::int64_t kAudioPositions = kEncoderMelFrames / 2;

namespace whisper {

struct NormWeights {
    ggml_tensor* weight = nullptr;
    ggml_tensor* bias = nullptr;
};
struct AttentionWeights {
    ggml_tensor *q_w = nullptr, *q_b = nullptr, *k_w = nullptr, *v_w = nullptr, *v_b = nullptr;
    ggml_tensor *o_w = nullptr, *o_b = nullptr;
};
struct FeedForwardWeights {
    ggml_tensor *fc1_w = nullptr, *fc1_b = nullptr, *fc2_w = nullptr, *fc2_b = nullptr;
};
struct EncoderLayer {
    NormWeights attn_norm;
    AttentionWeights attn;
    NormWeights ffn_norm;
    FeedForwardWeights ffn;
};
struct DecoderLayer {
    NormWeights attn_norm;
    AttentionWeights attn;
    NormWeights cross_norm;
    AttentionWeights cross;
    NormWeights ffn_norm;
    FeedForwardWeights ffn;
};
struct Weights {
    ggml_tensor *conv1_w = nullptr, *conv1_b = nullptr, *conv2_w = nullptr, *conv2_b = nullptr;
    ggml_tensor* encoder_positions = nullptr;
    std::vector<EncoderLayer> encoder_layers;
    NormWeights encoder_norm;
    ggml_tensor* token_table = nullptr;
    ggml_tensor* decoder_positions = nullptr;
    std::vector<DecoderLayer> decoder_layers;
    NormWeights decoder_norm;
};

// One graph run's allocator and its context, kept so the run's outputs stay readable.
struct GraphRun {
    ggml_gallocr_ptr allocator;
    GraphContext graph;
};

}  // namespace whisper

// The audio features of one window and the cross-attention keys and values the decoder reads from them:
// tensors of the network's own window buffer, so later graphs read them as plain inputs. Overwritten when
// the network encodes the next window.
struct WindowFeatures {
    ggml_tensor* features = nullptr;         // [d_model, audio positions]
    std::vector<ggml_tensor*> cross_keys;    // per decoder layer: [head width, audio positions, heads]
    std::vector<ggml_tensor*> cross_values;  // per decoder layer: [audio positions, head width, heads]
};

class WhisperNetwork {
  public:
    // The network of `config` from the mapped weights, each converted to 32-bit floats; the reason when
    // a tensor is missing, has the wrong shape or is not a float type, or the sizes do not fit together.
    static std::variant<std::unique_ptr<WhisperNetwork>, std::string> build(const WhisperConfig& config,
                                                                            const SafetensorsFile& file);

    WhisperNetwork(const WhisperNetwork&) = delete;
    WhisperNetwork& operator=(const WhisperNetwork&) = delete;
    ~WhisperNetwork();

    void set_threads(int threads);

    // Encodes one window's log-mel array (bands × 3,000 frames, band-major); step "encode".
    Result<WindowFeatures> encode(std::span<const float> mel);
    // The encoder output as floats, position-major ([audio position][d_model]); for checks and tests.
    std::vector<float> read_features(const WindowFeatures& window) const;

    // The logits at the last position of `tokens` (one per vocabulary id); failures carry
    // "{step} input", "{step}" or "{step} logits" as their label.
    Result<std::vector<float>> last_logits(std::span<const std::uint32_t> tokens,
                                           const WindowFeatures& window, const std::string& step);

    const WhisperConfig& config() const { return config_; }

  private:
    explicit WhisperNetwork(const WhisperConfig& config) : config_(config) {}
    Result<Unit> compute(whisper::GraphRun& run, const char* step);
    std::optional<std::string> make_window_buffer();

    WhisperConfig config_;
    ggml_backend_ptr backend_;
    ggml_context_ptr weight_ctx_;
    ggml_backend_buffer_ptr weight_buffer_;
    whisper::Weights weights_;
    ggml_context_ptr window_ctx_;
    ggml_backend_buffer_ptr window_buffer_;
    WindowFeatures window_;
    whisper::GraphRun encoder_run_;
    whisper::GraphRun cross_run_;
    whisper::GraphRun decoder_run_;
};

}  // namespace quorvel
