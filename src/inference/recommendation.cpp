// The chat-model recommendation.
#include "inference/recommendation.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace quorvel {

namespace {

// Picks a chat model in two passes over candidates sorted from most to least demanding: first by
// recommended memory, then by minimum memory, with a disk check in both. When neither pass
// matches, the last candidate is named without a check. The confidence is settled before the
// passes and depends only on whether a discrete GPU's memory is known.
constexpr std::uint64_t kDiskReserve = 2147483648ull;

bool fits_disk(const HardwareInfo& hw, const ModelCatalogEntry& entry) {
    // Saturates because a wrapped sum would look tiny and fit any disk. A footprint of 3443763168
    // needs 5591246816 free bytes.
    const std::uint64_t need =
        entry.disk_footprint_bytes > std::numeric_limits<std::uint64_t>::max() - kDiskReserve
            ? std::numeric_limits<std::uint64_t>::max()
            : entry.disk_footprint_bytes + kDiskReserve;
    return hw.free_disk_bytes >= need;
}

}  // namespace

ModelRecommendation recommend_model(const HardwareInfo& hw, ModelCatalogue catalogue) {
    const bool discrete = hw.gpu.kind == "nvidia" || hw.gpu.kind == "vulkan";
    // A discrete GPU of known size sets the budget alone: an 8 GiB card in a 64 GiB machine gives
    // 8 GiB.
    const std::uint64_t budget = discrete && hw.gpu.vram_bytes ? *hw.gpu.vram_bytes : hw.total_ram_bytes;
    ModelRecommendation out;
    out.confidence = discrete && !hw.gpu.vram_bytes ? "low" : "high";

    std::vector<const ModelCatalogEntry*> candidates;
    for (const ModelCatalogEntry& entry : catalogue)
        if (entry.kind == ModelKind::Chat && entry.is_default_quant) candidates.push_back(&entry);
    // The stable sort keeps catalogue order between equal sizes.
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto* a, const auto* b) {
        return a->recommended_ram_bytes > b->recommended_ram_bytes;
    });

    auto choose = [&](const ModelCatalogEntry& entry, const char* tier, const std::string& rationale) {
        out.model_id = entry.id;
        out.tier = tier;
        out.rationale = rationale;
        return out;
    };
    // With a 24 GiB budget and ample disk, the built-in list yields Granite (recommended 16),
    // although Gemma's minimum of 20 would also fit: this pass finishes first.
    for (const auto* entry : candidates)
        if (entry->recommended_ram_bytes <= budget && fits_disk(hw, *entry))
            return choose(*entry, "comfortable",
                          "Your computer can comfortably run " + entry->display_name + ".");
    for (const auto* entry : candidates)
        if (entry->min_ram_bytes <= budget && fits_disk(hw, *entry))
            return choose(*entry, "loadable",
                          entry->display_name + " will work, though replies may feel slower.");
    // Without candidates, the lookup searches the built-in catalogue, not the one passed in.
    const ModelCatalogEntry* last =
        candidates.empty() ? find_catalogue_model(kDefaultChatModelId) : candidates.back();
    const std::string name = last ? last->display_name : std::string("Qwen3.5 4B");
    out.model_id = last ? last->id : kDefaultChatModelId;
    out.tier = "fallback";
    out.rationale = name + " is the smallest option; this machine is below the comfortable range.";
    return out;
}

nlohmann::ordered_json model_recommendation_to_json(const ModelRecommendation& r) {
    nlohmann::ordered_json j;
    j["model_id"] = r.model_id;
    j["tier"] = r.tier;
    j["confidence"] = r.confidence;
    j["rationale"] = r.rationale;
    return j;
}

}  // namespace quorvel
