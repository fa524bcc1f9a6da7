// A loaded Whisper model: its configuration, tokenizer, mel filters, network and special-token ids, read
// from one folder holding "config.json", "tokenizer.json" and "model.safetensors".
#pragma once

#include "core/app_error.h"
#include "inference/guarded_slot.h"
#include "inference/stt/whisper/config.h"
#include "inference/stt/whisper/network.h"
#include "inference/stt/whisper/tokenizer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace quorvel {

struct WhisperModel {
    WhisperConfig config;
    WhisperTokenizer tokenizer;
    std::vector<float> mel_filters;  // a copy of the 80 × 201 filter bank
    // The network's buffers change while it transcribes, so it has a lock of its own, taken after the
    // slot's.
    std::unique_ptr<GuardedSlot<std::unique_ptr<WhisperNetwork>>> network;
    std::uint32_t start_of_transcript = 0;
    std::uint32_t transcribe = 0;
    std::uint32_t translate = 0;
    std::uint32_t end_of_text = 0;
    std::uint32_t no_timestamps = 0;
    bool multilingual = false;  // vocab_size of 51,865 or more
};

// Reads the folder. IO_ERROR "Whisper config unreadable: {}"; VALIDATION_ERROR "Whisper config invalid:
// {}", "Whisper tokenizer invalid: {}", "Whisper tokenizer missing {}"; INFERENCE_ERROR "Voice
// transcription failed ({}): {}" with "load weights" or "build model". Touches nothing outside its result.
Result<WhisperModel> load_whisper_model(const std::filesystem::path& folder);

}  // namespace quorvel
