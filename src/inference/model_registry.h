// The built-in catalogue of local models (three chat models and one embedding model), its JSON form and
// the lookup by id. The catalogue is immutable; functions that use it take it as a list so tests can
// pass their own.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel {

enum class ModelKind { Chat, Embedding, Rerank };
enum class SizeClass { Small, Mid, Large, Moe, Xlarge };

struct ModelCatalogEntry {
    std::string id;
    std::string display_name;
    std::string description;
    ModelKind kind = ModelKind::Chat;
    std::string hugging_face_repo;
    std::string hugging_face_file;
    std::uint64_t approximate_size_bytes = 0;
    std::uint32_t context_length = 0;
    std::string licence;
    SizeClass size_class = SizeClass::Small;
    std::string family;
    std::string quant_label;
    bool is_default_quant = false;
    std::uint64_t kv_bytes_per_token = 0;
    std::string parameters;
    std::uint64_t min_ram_bytes = 0;
    std::uint64_t recommended_ram_bytes = 0;
    std::uint64_t recommended_vram_bytes = 0;
    std::uint64_t disk_footprint_bytes = 0;
    std::optional<std::string> sha256;        // lower-case hex
    std::optional<std::string> download_url;  // else built from the hub, repository and file
};

using ModelCatalogue = std::span<const ModelCatalogEntry>;

inline constexpr const char* kDefaultChatModelId = "qwen3.5-4b-q5_k_m";

// The four built-in entries in catalogue order.
ModelCatalogue builtin_model_catalogue();

// The entry whose id equals `id` byte for byte.
const ModelCatalogEntry* find_catalogue_model(std::string_view id,
                                              ModelCatalogue catalogue = builtin_model_catalogue());

const char* model_kind_text(ModelKind kind);
const char* size_class_text(SizeClass size);
nlohmann::ordered_json model_catalog_entry_to_json(const ModelCatalogEntry& entry);

}  // namespace quorvel
