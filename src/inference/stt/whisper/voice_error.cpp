// The two speech-model errors shared by loading and transcription.
#include "inference/stt/whisper/voice_error.h"

#include <string>

namespace quorvel {

AppError voice_transcription_error(std::string_view label, std::string_view text) {
    return make_app_error_owned(
        codes::kInference, "Voice transcription failed (" + std::string(label) + "): " + std::string(text));
}

AppError voice_engine_interrupted() {
    return make_app_error(codes::kInference, "The voice engine was interrupted.");
}

}  // namespace quorvel
