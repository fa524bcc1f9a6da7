// The kept previews of the bulk fixes.
#include "admin/fix_previews.h"

#include <algorithm>

namespace quorvel {

void FixPreviewStore::remember(const std::string& connection_id, FixPurpose purpose,
                               const TakenPreview& taken) {
    // The id set is built before the lock is taken, so other callers do not wait for the copying.
    Kept kept{taken.condition, {}};
    for (const PreviewRow& row : taken.preview.records)
        kept.ids.insert(row.id);
    std::lock_guard lock(mutex_);
    auto& list = kept_[Key{connection_id, purpose, taken.object_name}];
    // Removing the equal condition and appending the new one also makes it the newest, so a
    // repeated preview is the last to be dropped.
    std::erase_if(list, [&](const Kept& k) { return k.condition == kept.condition; });
    list.push_back(std::move(kept));
    // A 17th condition pushes out the oldest; ids that only that one listed are then answered with
    // nullopt.
    if (list.size() > kKeptPerKey) list.erase(list.begin());
}

std::vector<std::optional<std::string>> FixPreviewStore::conditions_for(
    const std::string& connection_id, FixPurpose purpose, const std::string& object_name,
    const std::vector<std::string>& ids) const {
    std::vector<std::optional<std::string>> out(ids.size());
    std::lock_guard lock(mutex_);
    auto found = kept_.find(Key{connection_id, purpose, object_name});
    if (found == kept_.end()) return out;
    for (size_t i = 0; i < ids.size(); ++i) {
        // Searches from the newest backwards and stops at the first hit, so an id listed by
        // several previews gets the latest condition.
        for (auto k = found->second.rbegin(); k != found->second.rend(); ++k) {
            if (k->ids.count(ids[i])) {
                out[i] = k->condition;
                break;
            }
        }
    }
    return out;
}

FixPreviewStore& fix_previews() {
    // FIX_PREVIEWS: lives for the process, so a preview is good until the app closes.
    static FixPreviewStore* store = new FixPreviewStore();
    return *store;
}

}  // namespace quorvel
