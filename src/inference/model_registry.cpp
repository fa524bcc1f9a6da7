// The built-in model catalogue.
#include "inference/model_registry.h"

#include <vector>

#ifndef QUORVEL_MODEL_REPO_OWNER
// Builds the model list once, on first use, and hands out views of that single list. Lookups
// return pointers into whichever list they were given, so that list must outlive the result; the
// built-in one is static. The text and JSON functions turn an entry's enums and optional fields
// into output with a fixed key order.
#define QUORVEL_MODEL_REPO_OWNER "bartowski"
#endif

namespace quorvel {

namespace {

constexpr std::uint64_t kGiB = 1073741824ull;

// Entries are filled by position, so the values must follow the field order of ModelCatalogEntry.
// Two neighbouring byte counts swapped by mistake would still compile.
std::vector<ModelCatalogEntry> make_catalogue() {
    const std::string owner = QUORVEL_MODEL_REPO_OWNER;
    // The four slots exist before they are assigned, so adding an entry means raising this count
    // first; out[4] would lie outside the vector.
    std::vector<ModelCatalogEntry> out(4);
    // This id must stay equal to kDefaultChatModelId, which recommend_model looks up when a
    // catalogue offers no candidate. The two closing nullopt values leave the checksum and the
    // direct address unset.
    out[0] = {"qwen3.5-4b-q5_k_m",
              "Qwen3.5 4B",
              "Default. Best balance of quality and speed on a typical laptop.",
              ModelKind::Chat,
              owner + "/Qwen_Qwen3.5-4B-GGUF",
              "Qwen_Qwen3.5-4B-Q5_K_M.gguf",
              3443763168ull,
              262144,
              "Apache 2.0",
              SizeClass::Small,
              "qwen3.5-4b",
              "Q5_K_M",
              true,
              135168,
              "4B",
              6 * kGiB,
              8 * kGiB,
              6 * kGiB,
              3443763168ull,
              std::nullopt,
              std::nullopt};
    out[1] = {"granite4.1-8b-q4_k_m",
              "Granite 4.1 8B",
              "More capable - for machines with 16 GB+ RAM. Strong at data queries.",
              ModelKind::Chat,
              owner + "/ibm-granite_granite-4.1-8b-GGUF",
              "ibm-granite_granite-4.1-8b-Q4_K_M.gguf",
              5539279904ull,
              131072,
              "Apache 2.0",
              SizeClass::Mid,
              "granite4.1-8b",
              "Q4_K_M",
              true,
              135168,
              "8B",
              8 * kGiB,
              16 * kGiB,
              8 * kGiB,
              5539279904ull,
              std::nullopt,
              std::nullopt};
    out[2] = {"gemma4-26b-a4b-q4_0",
              "Gemma 4 26B (MoE)",
              "Top quality, and fast - Mixture-of-Experts. Needs a workstation (24 GB+ RAM).",
              ModelKind::Chat,
              "google/gemma-4-26B-A4B-it-qat-q4_0-gguf",
              "gemma-4-26B_q4_0-it.gguf",
              14439363584ull,
              262144,
              "Apache 2.0",
              SizeClass::Large,
              "gemma4-26b-a4b",
              "QAT Q4_0",
              true,
              98304,
              "26B (4B active)",
              20 * kGiB,
              32 * kGiB,
              16 * kGiB,
              14439363584ull,
              std::nullopt,
              std::nullopt};
    // recommend_model passes over this entry because its kind is not Chat, even though
    // is_default_quant is true.
    out[3] = {"nomic-embed-text-v1.5-q8",
              "Nomic Embed Text v1.5",
              "768-dim embedding model for semantic RAG over unstructured docs.",
              ModelKind::Embedding,
              "nomic-ai/nomic-embed-text-v1.5-GGUF",
              "nomic-embed-text-v1.5.Q8_0.gguf",
              146500000ull,
              8192,
              "Apache 2.0",
              SizeClass::Small,
              "nomic-embed-text-v1.5",
              "Q8_0",
              true,
              0,
              "137M",
              2 * kGiB,
              4 * kGiB,
              0,
              146500000ull,
              std::nullopt,
              std::nullopt};
    return out;
}

}  // namespace

ModelCatalogue builtin_model_catalogue() {
    // C++ guarantees that a local static is initialised once even when threads race here. The
    // returned span points into it, so it is cheap to copy and needs no owner.
    static const std::vector<ModelCatalogEntry> catalogue = make_catalogue();
    return catalogue;
}

// Scans in order, so the first of two equal ids wins, and null means no match. The result points
// into the caller's list: do not keep it past a temporary one.
const ModelCatalogEntry* find_catalogue_model(std::string_view id, ModelCatalogue catalogue) {
    for (const ModelCatalogEntry& entry : catalogue)
        if (entry.id == id) return &entry;
    return nullptr;
}

const char* model_kind_text(ModelKind kind) {
    switch (kind) {
        case ModelKind::Chat:
            return "chat";
        case ModelKind::Embedding:
            return "embedding";
        case ModelKind::Rerank:
            return "rerank";
    }
    // Reached only by a value outside the enumeration. With no default case above, compilers can
    // warn when a new kind lacks its text.
    return "chat";
}

const char* size_class_text(SizeClass size) {
    switch (size) {
        case SizeClass::Small:
            return "small";
        case SizeClass::Mid:
            return "mid";
        case SizeClass::Large:
            return "large";
        case SizeClass::Moe:
            return "moe";
        case SizeClass::Xlarge:
            return "xlarge";
    }
    return "small";
}

nlohmann::ordered_json model_catalog_entry_to_json(const ModelCatalogEntry& e) {
    // An absent value is written as null, not left out, so each object carries the same 21 keys.
    // Both arms name the JSON type because the conditional needs a common type.
    auto optional_text = [](const std::optional<std::string>& v) {
        return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json j;
    j["id"] = e.id;
    j["display_name"] = e.display_name;
    j["description"] = e.description;
    j["kind"] = model_kind_text(e.kind);
    j["hugging_face_repo"] = e.hugging_face_repo;
    j["hugging_face_file"] = e.hugging_face_file;
    j["approximate_size_bytes"] = e.approximate_size_bytes;
    j["context_length"] = e.context_length;
    j["licence"] = e.licence;
    j["size_class"] = size_class_text(e.size_class);
    j["family"] = e.family;
    j["quant_label"] = e.quant_label;
    j["is_default_quant"] = e.is_default_quant;
    j["kv_bytes_per_token"] = e.kv_bytes_per_token;
    j["parameters"] = e.parameters;
    j["min_ram_bytes"] = e.min_ram_bytes;
    j["recommended_ram_bytes"] = e.recommended_ram_bytes;
    j["recommended_vram_bytes"] = e.recommended_vram_bytes;
    j["disk_footprint_bytes"] = e.disk_footprint_bytes;
    j["sha256"] = optional_text(e.sha256);
    j["download_url"] = optional_text(e.download_url);
    return j;
}

}  // namespace quorvel
