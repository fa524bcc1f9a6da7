// Voice activity detection for hands-free dictation: does a stretch of 16,000 Hz mono audio hold speech?
// The Silero v5 model runs window by window, each 512-sample window preceded by the previous window's
// last 64 samples, its recurrent state carried from window to window within one call; the answer is yes
// at the first window whose speech probability reaches 0.5.
#pragma once

#include "core/app_error.h"
#include "inference/guarded_slot.h"
#include "inference/stt/vad/onnx_runtime.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace quorvel {

inline constexpr std::size_t kVadWindow = 512;
inline constexpr std::size_t kVadContext = 64;
inline constexpr float kSpeechThreshold = 0.5f;

// A node of the loaded model: an input or an output, by its position.
struct VadNode {
    bool input = true;
    std::size_t index = 0;
};

struct VadModel {
    ort::Session session;
    ONNXTensorElementDataType sample_rate_type = ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;  // as "sr" declares it
    std::uint64_t runs = 0;  // windows run since loading
};

using VadSlot = GuardedSlot<std::optional<VadModel>>;

// VALIDATION_ERROR "Couldn't load the voice detector: {}" with the runtime's description.
Result<VadModel> load_vad_model(const std::filesystem::path& path);

// INFERENCE_ERROR "Voice detector missing node {}".
Result<VadNode> find_vad_node(const VadModel& model, std::string_view name);

// Loads the model into the slot on first use and answers whether `samples` hold speech. INFERENCE_ERROR
// "The voice detector was interrupted." (poisoned slot), "Voice detector missing node {}", "Voice
// detection failed: {}", "Voice detector state error."; or the load error, leaving the slot empty.
// Blocking: run it on the blocking pool.
Result<bool> detect_speech(VadSlot& slot, const std::filesystem::path& model_path,
                           std::span<const float> samples);

}  // namespace quorvel
