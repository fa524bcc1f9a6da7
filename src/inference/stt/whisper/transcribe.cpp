// Placeholder until the Whisper model lands: transcription fails cleanly.
#include "inference/stt/whisper/transcribe.h"

namespace quorvel {

class WhisperSlot {};

std::shared_ptr<WhisperSlot> make_whisper_slot() {
    return std::make_shared<WhisperSlot>();
}

Result<std::string> transcribe_audio(WhisperSlot&, const std::filesystem::path&, std::span<const float>) {
    return make_app_error(codes::kInference, "Voice transcription is not available in this build");
}

}  // namespace quorvel
