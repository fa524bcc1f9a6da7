// The built-in speech models: the voice detector and the three English Whisper models, where their files
// live under the models folder, whether an entry is on disk, and setting aside files a crash damaged.
// Nothing here touches the network.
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
// A model file that can be used: a regular file; a ".safetensors" file whose header reads and whose
// tensors lie inside it; a ".json" file that is whole JSON; any other file not empty. A file cut short
// or left empty by a crash is not intact.
bool stt_file_intact(const std::filesystem::path& path);
// Every listed file exists under its local name; sizes and contents are not checked here.
bool stt_model_downloaded(const std::filesystem::path& models_folder, const SttModelEntry& entry);

// After a failed load: every listed file of the entry that is there but not intact is moved to its
// partial name, so the entry counts as not downloaded and the next download fetches that file again.
// Answers the local names moved; intact files stay where they are.
std::vector<std::string> set_aside_damaged_stt_files(const std::filesystem::path& models_folder,
                                                     const SttModelEntry& entry);

nlohmann::ordered_json stt_model_entry_to_json(const SttModelEntry& entry);

// The answer of stt_status: the recommended id, whether it and the voice detector are on disk, and the
// Whisper entries each with its downloaded flag.
nlohmann::ordered_json stt_status_json(const std::filesystem::path& models_folder,
                                       const SttModelEntry& recommended);

}  // namespace quorvel
