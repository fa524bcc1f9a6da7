// Transcribing samples with a loaded model: fixed 30-second windows, each through the log-mel front end,
// the encoder and greedy decoding, their trimmed texts joined by single spaces.
#pragma once

#include "core/app_error.h"
#include "inference/stt/whisper/model.h"

#include <span>
#include <string>

namespace quorvel {

inline constexpr size_t kWindowSamples = 480'000;
// Decoding stops after this many steps at most, or sooner when the position table would overflow.
inline constexpr size_t kMaxDecodeSteps = 448;

// The text of `samples` (16,000 Hz mono); empty samples give the empty text without touching the
// network. INFERENCE_ERROR "The voice engine was interrupted." when the network's lock is poisoned, or
// "Voice transcription failed ({step}): {}" from the first failing step; no partial text is returned.
Result<std::string> whisper_transcribe(WhisperModel& model, std::span<const float> samples);

}  // namespace quorvel
