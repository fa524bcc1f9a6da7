// Transcription entry: the slot's lock held for the load; the forward pass is not built yet.
#include "inference/stt/whisper/transcribe.h"

#include "inference/stt/whisper/slot.h"
#include "inference/stt/whisper/voice_error.h"

namespace quorvel {

Result<std::string> transcribe_audio(WhisperSlot& slot, const std::filesystem::path& folder,
                                     std::span<const float>) {
    auto loaded = slot.loaded.lock();
    if (!loaded) return voice_engine_interrupted();
    QV_TRY_ASSIGN(WhisperModel * model, ensure_whisper_loaded(**loaded, folder));
    (void)model;
    return make_app_error(codes::kInference, "Voice transcription is not available in this build");
}

}  // namespace quorvel
