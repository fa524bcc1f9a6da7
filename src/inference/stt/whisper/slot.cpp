// Reusing the loaded model for its own folder, and replacing it only once a new one has loaded.
#include "inference/stt/whisper/slot.h"

namespace quorvel {

namespace {

std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> parts;
    for (const auto& part : path)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

}  // namespace

std::shared_ptr<WhisperSlot> make_whisper_slot() {
    return std::make_shared<WhisperSlot>();
}

bool same_whisper_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
    return components(a) == components(b);
}

Result<WhisperModel*> ensure_whisper_loaded(std::optional<LoadedWhisper>& slot,
                                            const std::filesystem::path& folder) {
    if (slot && same_whisper_folder(slot->folder, folder)) return &slot->model;
    QV_TRY_ASSIGN(WhisperModel model, load_whisper_model(folder));
    slot.reset();  // the old model goes before the new one moves in
    slot.emplace(LoadedWhisper{folder, std::move(model)});
    return &slot->model;
}

}  // namespace quorvel
