// The application-wide speech state (argument key "stt"): the Whisper slot, the voice detector's slot and
// the speech-download cancel flag.
#pragma once

#include "inference/stt/vad/vad.h"
#include "inference/stt/whisper/transcribe.h"

#include <atomic>
#include <memory>

namespace quorvel {

struct SttState {
    std::shared_ptr<WhisperSlot> whisper = make_whisper_slot();
    VadSlot detector;
    // Set by cancel_stt_download; cleared when a download starts; read before each file and piece.
    std::atomic<bool> download_cancel{false};
};

}  // namespace quorvel
