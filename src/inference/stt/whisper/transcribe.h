// Speech to text with a Whisper model: the one entry the dictation commands and the hands-free pipeline use.
#pragma once

#include "core/app_error.h"

#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace quorvel {

// The Whisper slot of the speech state: the loaded model and the folder it came from, behind its own lock.
// Opaque here so the dictation side needs nothing of the model.
class WhisperSlot;

std::shared_ptr<WhisperSlot> make_whisper_slot();

// Transcribes 16,000 Hz mono samples with the model of `folder`, loading it into the slot first when the
// slot holds another folder or nothing. Blocking: run it on the blocking pool.
Result<std::string> transcribe_audio(WhisperSlot& slot, const std::filesystem::path& folder,
                                     std::span<const float> samples);

}  // namespace quorvel
