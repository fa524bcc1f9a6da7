// The speech-model registry and its folder layout.
#include "inference/stt/registry/speech_models.h"

#include "inference/stt/whisper/safetensors.h"

#include <fstream>
#include <system_error>
#include <thread>

namespace quorvel {

namespace {

// Fixed tables describe the models, and the rest derives paths and disk state from an entry passed
// in. The presence check, the damage check and the set-aside step build a file's path the same
// way, from stt_model_dir and stt_file_name, so they agree on which file they mean. Presence is a
// plain existence test, which the status uses; contents are read in stt_file_intact, which
// set_aside_damaged_stt_files calls. Nothing about the disk is cached, so a status reflects the
// files at the moment of the call.
const std::vector<std::string> kWhisperFiles = {"config.json", "tokenizer.json", "model.safetensors"};

}  // namespace

// Kept apart from whisper_entries, so find_whisper_model cannot return it and stt_status_json does
// not list it among the models.
const SttModelEntry& voice_detector_entry() {
    static const SttModelEntry entry{kVoiceDetectorId,
                                     "Voice activity detector",
                                     "Detects when you're actually speaking. Part of voice input.",
                                     "onnx-community/silero-vad",
                                     {"onnx/model.onnx"},
                                     2300000,
                                     false};
    return entry;
}

const std::vector<SttModelEntry>& whisper_entries() {
    // Built on the first call by copying kWhisperFiles, so that call must come after this file's
    // globals are initialised. The vector is const and lives until exit, which keeps the pointers
    // from find_whisper_model valid.
    static const std::vector<SttModelEntry> entries = {
        {"whisper-tiny-en", "Whisper Tiny (English)",
         "Fastest, lowest memory. Good for short prompts on any computer.", "openai/whisper-tiny.en",
         kWhisperFiles, 151061000, false},
        {"whisper-base-en", "Whisper Base (English)",
         "A good balance of speed and accuracy. Recommended for most computers.", "openai/whisper-base.en",
         kWhisperFiles, 290400000, false},
        {"whisper-small-en", "Whisper Small (English)",
         "More accurate, especially on accents and noise. Runs on the CPU, so it's slower than Base.",
         "openai/whisper-small.en", kWhisperFiles, 967000000, true},
    };
    return entries;
}

const SttModelEntry* find_whisper_model(std::string_view id) {
    for (const SttModelEntry& entry : whisper_entries())
        if (entry.id == id) return &entry;
    return nullptr;
}

const SttModelEntry& recommended_whisper_model_for(unsigned logical_processors) {
    // hardware_concurrency may answer 0 for "unknown"; the lower bound sends that to the base
    // model. So 3 gives tiny, while 0 and 4 give base.
    const bool small_machine = logical_processors >= 1 && logical_processors <= 3;
    // The result is dereferenced unchecked, so both ids must stay in whisper_entries.
    return *find_whisper_model(small_machine ? "whisper-tiny-en" : "whisper-base-en");
}

const SttModelEntry& recommended_whisper_model() {
    return recommended_whisper_model_for(std::thread::hardware_concurrency());
}

std::filesystem::path stt_model_dir(const std::filesystem::path& models_folder, std::string_view id) {
    // An absolute right-hand side would replace the whole path, so an id has to be a plain folder
    // name.
    return models_folder / "stt" / std::string(id);
}

std::string stt_file_name(std::string_view listed) {
    // For "onnx/model.onnx" the slash is at 4 and substr(5) leaves "model.onnx".
    const auto slash = listed.rfind('/');
    return std::string(slash == std::string_view::npos ? listed : listed.substr(slash + 1));
}

std::string stt_partial_name(std::string_view listed) {
    // The stem alone tells partial files apart: files of one entry need different stems, as
    // "config", "tokenizer" and "model" have.
    return std::filesystem::path(stt_file_name(listed)).replace_extension("partial").string();
}

bool stt_file_intact(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    const std::string extension = path.extension().string();
    if (extension == ".safetensors")
        return std::holds_alternative<SafetensorsFile>(SafetensorsFile::open(path));
    if (extension == ".json") {
        std::ifstream in(path, std::ios::binary);
        // Checks the syntax without building a value or throwing; an empty or truncated file is
        // refused.
        return in && nlohmann::json::accept(in);
    }
    const auto size = std::filesystem::file_size(path, ec);
    // On an error file_size returns the largest value, which would pass the size test alone, so ec
    // is checked too.
    return !ec && size > 0;
}

bool stt_model_downloaded(const std::filesystem::path& models_folder, const SttModelEntry& entry) {
    const auto folder = stt_model_dir(models_folder, entry.id);
    for (const std::string& file : entry.files) {
        std::error_code ec;
        if (!std::filesystem::exists(folder / stt_file_name(file), ec)) return false;
    }
    return true;
}

std::vector<std::string> set_aside_damaged_stt_files(const std::filesystem::path& models_folder,
                                                     const SttModelEntry& entry) {
    const auto folder = stt_model_dir(models_folder, entry.id);
    std::vector<std::string> moved;
    for (const std::string& listed : entry.files) {
        const auto path = folder / stt_file_name(listed);
        std::error_code ec;
        // A missing file is not damage and is skipped.
        if (!std::filesystem::exists(path, ec) || stt_file_intact(path)) continue;
        // The rename replaces an older partial file. If it fails, the file stays under its local
        // name and is left out of the answer.
        std::filesystem::rename(path, folder / stt_partial_name(listed), ec);
        if (!ec) moved.push_back(stt_file_name(listed));
    }
    return moved;
}

nlohmann::ordered_json stt_model_entry_to_json(const SttModelEntry& entry) {
    nlohmann::ordered_json j;
    j["id"] = entry.id;
    j["displayName"] = entry.display_name;
    j["description"] = entry.description;
    j["hfRepo"] = entry.hf_repo;
    j["files"] = entry.files;
    j["approximateSize"] = entry.approximate_size;
    j["cpuBound"] = entry.cpu_bound;
    return j;
}

nlohmann::ordered_json stt_status_json(const std::filesystem::path& models_folder,
                                       const SttModelEntry& recommended) {
    nlohmann::ordered_json status;
    status["recommendedId"] = recommended.id;
    // Looks at the recommended entry alone: with base recommended and just small on disk, this is
    // false although small's row says downloaded.
    status["ready"] = stt_model_downloaded(models_folder, recommended) &&
                      stt_model_downloaded(models_folder, voice_detector_entry());
    nlohmann::ordered_json models = nlohmann::ordered_json::array();
    for (const SttModelEntry& entry : whisper_entries()) {
        auto row = stt_model_entry_to_json(entry);
        row["downloaded"] = stt_model_downloaded(models_folder, entry);
        models.push_back(std::move(row));
    }
    status["models"] = std::move(models);
    return status;
}

}  // namespace quorvel
