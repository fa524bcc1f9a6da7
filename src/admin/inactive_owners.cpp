// The inactive-owners audit over an org's aggregate queries, its JSON tables and its narration.
#include "admin/inactive_owners.h"

#include "admin/audit_json.h"
#include "admin/org_refusal.h"
#include "admin/soql_text.h"
#include "salesforce/rest_api.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace quorvel {

namespace jr = json_record;
using jr::Absence;

std::vector<std::string> default_inactive_owner_objects() {
    return {"Account", "Contact", "Opportunity"};
}

namespace {

struct OwnerCount {
    std::string owner_id;
    std::uint64_t count = 0;
    double amount = 0;
};

// Counts one object's records per deactivated owner; nothing when the org refused one of its queries.
Result<std::optional<std::vector<OwnerCount>>> count_object(const AdminOrg& org, const std::string& object,
                                                            bool opportunity,
                                                            const std::vector<std::string>& id_groups) {
    std::vector<OwnerCount> owners;
    std::unordered_map<std::string, size_t> index;
    for (const std::string& ids : id_groups) {
        const std::string soql = std::string("SELECT OwnerId, COUNT(Id) cnt") +
                                 (opportunity ? ", SUM(Amount) amt" : "") + " FROM " + object +
                                 " WHERE OwnerId IN (" + ids + ") GROUP BY OwnerId";
        auto counted = org.run_soql(soql);
        if (!counted.ok()) {
            if (!is_query_refusal(counted.error())) return std::move(counted).error();
            return std::optional<std::vector<OwnerCount>>();
        }
        for (const RecordJson& row : counted->records) {
            auto owner = row_text(row, "OwnerId");
            if (!owner) continue;
            auto [it, fresh] = index.try_emplace(*owner, owners.size());
            if (fresh) owners.push_back({*owner});
            owners[it->second].count += row_count(row, "cnt");
            owners[it->second].amount += row_amount(row, "amt");
        }
    }
    return std::optional<std::vector<OwnerCount>>(std::move(owners));
}

}  // namespace

Result<InactiveOwnersResult> analyse_inactive_owners(const AdminOrg& org,
                                                     const std::vector<std::string>& objects) {
    InactiveOwnersResult result;
    QV_TRY_ASSIGN(SoqlResult users,
                  org.run_soql("SELECT Id, Name FROM User WHERE IsActive = false LIMIT 500"));
    std::vector<std::string> ids;
    std::unordered_map<std::string, std::string> names;
    for (const RecordJson& record : users.records) {
        auto id = row_text(record, "Id");
        if (!id) continue;
        auto name = record.find("Name");
        names[*id] = name != record.end() && name->is_string() ? name->get<std::string>() : "Unknown";
        ids.push_back(std::move(*id));
    }
    result.inactive_user_count = ids.size();
    if (ids.empty()) return result;

    const std::vector<std::string> id_groups = quoted_id_groups(ids);
    for (const std::string& object : objects) {
        // Only a plain API name may reach the query text.
        if (!is_api_name(object)) {
            result.skipped_objects.push_back(object);
            continue;
        }
        const bool opportunity = is_opportunity_object(object);
        QV_TRY_ASSIGN(auto counted, count_object(org, object, opportunity, id_groups));
        if (!counted) {
            result.skipped_objects.push_back(object);
            continue;
        }
        for (const OwnerCount& owner : *counted) {
            auto named = names.find(owner.owner_id);
            result.groups.push_back({object, owner.owner_id,
                                     named != names.end() ? named->second : owner.owner_id, owner.count,
                                     opportunity ? std::optional<double>(owner.amount) : std::nullopt});
            result.total_records += owner.count;
        }
    }
    std::stable_sort(result.groups.begin(), result.groups.end(),
                     [](const InactiveOwnerGroup& a, const InactiveOwnerGroup& b) {
                         return a.record_count > b.record_count;
                     });
    return result;
}

// ---- JSON ------------------------------------------------------------------------------------------

namespace {

const jr::Shape<InactiveOwnerGroup>& group_shape() {
    static const jr::Shape<InactiveOwnerGroup> shape{
        "InactiveOwnerGroup",
        {
            jr::member("object_name", &InactiveOwnerGroup::object_name),
            jr::member("owner_id", &InactiveOwnerGroup::owner_id),
            jr::member("owner_name", &InactiveOwnerGroup::owner_name),
            jr::member("record_count", &InactiveOwnerGroup::record_count),
            jr::member<OptionalAmountCodec>("total_amount", &InactiveOwnerGroup::total_amount,
                                            Absence::Optional),
        }};
    return shape;
}

}  // namespace

const jr::Shape<InactiveOwnersResult>& inactive_owners_shape() {
    static const jr::Shape<InactiveOwnersResult> shape{
        "InactiveOwnersResult",
        {
            jr::member("inactive_user_count", &InactiveOwnersResult::inactive_user_count),
            jr::member("total_records", &InactiveOwnersResult::total_records),
            jr::member<jr::ListCodec<jr::RecordCodec<InactiveOwnerGroup, group_shape>>>(
                "groups", &InactiveOwnersResult::groups),
            jr::member("skipped_objects", &InactiveOwnersResult::skipped_objects),
        }};
    return shape;
}

jr::Json inactive_owners_to_json(const InactiveOwnersResult& result) {
    return jr::write_record(result, inactive_owners_shape());
}

// ---- Narration -------------------------------------------------------------------------------------

namespace {

constexpr const char* kInactivePrompt =
    "You are advising a Salesforce administrator. The records below are owned by DEACTIVATED (former) users, "
    "so that work is in limbo until it's reassigned.\n\nFigures:\n{}\nTotals: {} records held by {} "
    "deactivated owners.\n\nGive a short, prioritised recommendation (2 to 4 sentences): whose records to "
    "reassign first and why, grounded ONLY in the figures above. Refer to owners by name. Never invent "
    "numbers or names. Be direct and practical - no preamble.\n\nRecommendation:";

}  // namespace

Narration inactive_owners_narration(const InactiveOwnersResult& result) {
    Narration narration;
    narration.fallback = "Reassign the deactivated owners with the most records first.";
    if (result.groups.empty()) {
        narration.short_cut = "No records are owned by deactivated users - nothing to reassign.";
        return narration;
    }
    std::unordered_set<std::string> owners;
    for (const InactiveOwnerGroup& group : result.groups)
        owners.insert(group.owner_id);
    std::vector<InactiveOwnerGroup> shown(result.groups.begin(),
                                          result.groups.begin() + std::min<size_t>(result.groups.size(), 20));
    narration.prompt = [shown = std::move(shown), total = result.total_records, owner_count = owners.size()] {
        std::string figures;
        for (const InactiveOwnerGroup& g : shown) {
            const std::string note = g.total_amount && *g.total_amount > 0
                                         ? ", worth about " + whole_number_text(*g.total_amount) + " in value"
                                         : "";
            figures += fill_prompt("- {} owns {} {} records{}\n",
                                   {g.owner_name, std::to_string(g.record_count), g.object_name, note});
        }
        return fill_prompt(kInactivePrompt, {figures, std::to_string(total), std::to_string(owner_count)});
    };
    return narration;
}

}  // namespace quorvel
