// The built-in speech models: the voice detector and the three English Whisper models, where their files
// live under the models folder, and whether an entry is on disk. Nothing here touches the network.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct SttModelEntry {
    std::string id;  // also the name of the entry's folder
    std::string display_name;
    std::string description;
    std::string hf_repo;             // "owner/name"
    std::vector<std::string> files;  // as named inside the repository, in download order
    std::uint64_t approximate_size = 0;
    bool cpu_bound = false;
};

inline constexpr const char* kVoiceDetectorId = "silero-vad";

const SttModelEntry& voice_detector_entry();
// tiny, base, small: the order the status lists them in.
const std::vector<SttModelEntry>& whisper_entries();

// The Whisper entry of exactly this id; never the voice detector.
const SttModelEntry* find_whisper_model(std::string_view id);

// "whisper-tiny-en" for 1 to 3 logical processors, else "whisper-base-en" (also when none are reported).
const SttModelEntry& recommended_whisper_model_for(unsigned logical_processors);
const SttModelEntry& recommended_whisper_model();

// "{models}/stt/{id}"; not created.
std::filesystem::path stt_model_dir(const std::filesystem::path& models_folder, std::string_view id);
// The listed name after its last "/".
std::string stt_file_name(std::string_view listed);
// The local name with its extension replaced by "partial" ("model.onnx" arrives as "model.partial").
std::string stt_partial_name(std::string_view listed);
// Every listed file exists under its local name; sizes and contents are not checked.
bool stt_model_downloaded(const std::filesystem::path& models_folder, const SttModelEntry& entry);

nlohmann::ordered_json stt_model_entry_to_json(const SttModelEntry& entry);

// The answer of stt_status: the recommended id, whether it and the voice detector are on disk, and the
// Whisper entries each with its downloaded flag.
nlohmann::ordered_json stt_status_json(const std::filesystem::path& models_folder,
                                       const SttModelEntry& recommended);

}  // namespace quorvel
