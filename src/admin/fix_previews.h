// The previews a bulk fix may write: per connection, purpose and object, the ids each preview listed and
// the condition they matched, so that a write takes only listed ids and re-checks them against it.
#pragma once

#include "admin/bulk_fixes.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

namespace quorvel {

// A field update (field-value and stale-close previews) or an owner reassignment (owner previews).
enum class FixPurpose { FieldUpdate, OwnerReassignment };

class FixPreviewStore {
  public:
    // Keeps the preview's ids under its condition; a later preview with the same condition replaces it.
    void remember(const std::string& connection_id, FixPurpose purpose, const TakenPreview& taken);

    // For each id, the condition of the newest preview of this connection, purpose and object that
    // listed it; nullopt for an id that none listed.
    std::vector<std::optional<std::string>> conditions_for(const std::string& connection_id,
                                                           FixPurpose purpose, const std::string& object_name,
                                                           const std::vector<std::string>& ids) const;

  private:
    struct Kept {
        std::string condition;
        std::unordered_set<std::string> ids;
    };
    using Key = std::tuple<std::string, FixPurpose, std::string>;

    mutable std::mutex mutex_;
    std::map<Key, std::vector<Kept>> kept_;  // oldest first, at most kKeptPerKey
    static constexpr size_t kKeptPerKey = 16;
};

// The previews of this process, shared by the preview and write commands (FIX_PREVIEWS).
FixPreviewStore& fix_previews();

}  // namespace quorvel
