// The error every step of loading and transcription reports through: the step's label and the
// underlying library's own text.
#pragma once

#include "core/app_error.h"

#include <string_view>

namespace quorvel {

// INFERENCE_ERROR "Voice transcription failed ({label}): {text}".
AppError voice_transcription_error(std::string_view label, std::string_view text);

// INFERENCE_ERROR "The voice engine was interrupted.": a lock left poisoned by an earlier failure.
AppError voice_engine_interrupted();

}  // namespace quorvel
