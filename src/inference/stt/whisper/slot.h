// The Whisper slot of the speech state: at most one loaded model with the folder it came from, behind a
// lock that stays poisoned once a holder failed midway.
#pragma once

#include "core/app_error.h"
#include "inference/guarded_slot.h"
#include "inference/stt/whisper/model.h"
#include "inference/stt/whisper/transcribe.h"

#include <filesystem>
#include <optional>

namespace quorvel {

struct LoadedWhisper {
    std::filesystem::path folder;
    WhisperModel model;
};

class WhisperSlot {
  public:
    GuardedSlot<std::optional<LoadedWhisper>> loaded;
};

// Two folder paths name the same folder when their components match; repeated or trailing separators
// do not count.
bool same_whisper_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// Called with the slot's lock held: the model of `folder`, loaded first unless the slot already holds
// it. A failed load returns its error and leaves the slot as it was (an older model stays loaded).
Result<WhisperModel*> ensure_whisper_loaded(std::optional<LoadedWhisper>& slot,
                                            const std::filesystem::path& folder);

}  // namespace quorvel
