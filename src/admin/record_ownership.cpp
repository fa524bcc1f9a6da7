// The ownership analysis over the org's grouping and User lookup, and the reassignment preview.
#include "admin/record_ownership.h"

#include "admin/admin_fields.h"
#include "admin/audit_json.h"
#include "admin/soql_text.h"

#include <unordered_map>

namespace quorvel {

namespace jr = json_record;

namespace {

// Spreads an object's records over their owners with one grouped count, then puts names to the
// owner ids with one User query and can turn the outcome into JSON. The listed pairs of id and
// count stay in the order the grouping returned them, through to the result. A failed grouping
// ends the analysis with its error, while a failed recount or name lookup only leaves the result
// less exact. The reassignment preview runs apart from this and hands an owner condition to
// take_preview.
constexpr size_t kOwnerGroups = 200;

}  // namespace

Result<OwnershipResult> analyse_record_ownership(const AdminOrg& org, const std::string& object_name) {
    // The name goes into the query text without quotes, so it has to pass this check before a
    // query is built.
    QV_TRY_STATUS(require_api_name(object_name, "object"));
    QV_TRY_ASSIGN(SoqlResult groups, org.run_soql("SELECT OwnerId, COUNT(Id) cnt FROM " + object_name +
                                                  " GROUP BY OwnerId ORDER BY COUNT(Id) DESC LIMIT 200"));
    OwnershipResult result;
    result.object_name = object_name;
    std::vector<std::pair<std::string, std::uint64_t>> listed;
    size_t group_rows = 0;
    for (const RecordJson& row : groups.records) {
        if (!row.is_object()) continue;
        // Rows without a usable OwnerId count here too, because the query's LIMIT cuts rows and
        // not listed owners.
        ++group_rows;
        const std::uint64_t count = row_count(row, "cnt");
        result.total_records += count;
        auto owner = row.find("OwnerId");
        if (owner != row.end() && owner->is_string() && !owner->get_ref<const std::string&>().empty())
            listed.emplace_back(owner->get<std::string>(), count);
    }
    // A grouping cut at its limit leaves owners out; their records still belong to the whole.
    // The count only widens the whole the shares are taken of: when it fails, the listed groups' sum stands.
    if (group_rows >= kOwnerGroups) {
        auto counted = org.run_soql("SELECT COUNT() FROM " + object_name);
        // Only a larger count is taken, so the total never drops below the sum of the groups if
        // records vanish between the two queries.
        if (counted.ok() && counted->total_size > result.total_records)
            result.total_records = counted->total_size;
    }

    std::unordered_map<std::string, std::string> names;
    // No ids would give no groups, and the [0] below would then read past the end.
    if (!listed.empty()) {
        std::vector<std::string> ids;
        ids.reserve(listed.size());
        for (const auto& [id, count] : listed)
            ids.push_back(id);
        // A group size of ids.size() puts all the ids into one list, which the grouping's own
        // limit keeps within this query's LIMIT.
        auto users = org.run_soql("SELECT Id, Name FROM User WHERE Id IN (" +
                                  quoted_id_groups(ids, ids.size())[0] + ") LIMIT 200");
        if (users.ok()) {
            for (const RecordJson& user : users->records) {
                if (!user.is_object()) continue;
                auto id = user.find("Id");
                auto name = user.find("Name");
                names[id != user.end() && id->is_string() ? id->get<std::string>() : ""] =
                    name != user.end() && name->is_string() ? name->get<std::string>() : "Unknown";
            }
        }
    }
    for (auto& [id, count] : listed) {
        auto named = names.find(id);
        result.owners.push_back({id, named != names.end() ? named->second : id, count});
    }
    return result;
}

Result<TakenPreview> preview_owner_reassignment(const AdminOrg& org, const std::string& object_name,
                                                const std::string& from_owner_id) {
    QV_TRY_STATUS(require_api_name(object_name, "object"));
    const std::string name_field = record_name_field(org, object_name);
    // The owner id is data inside a quoted literal, so it is escaped instead of being checked as
    // an API name.
    return take_preview(org, object_name, "OwnerId = '" + escape_soql_string(from_owner_id) + "'", name_field,
                        name_field);
}

jr::Json ownership_to_json(const OwnershipResult& result) {
    jr::Json owners = jr::Json::array();
    for (const OwnerShare& owner : result.owners)
        owners.push_back(jr::Json{{"owner_id", owner.owner_id},
                                  {"owner_name", owner.owner_name},
                                  {"record_count", owner.record_count}});
    jr::Json out = jr::Json::object();
    out["object_name"] = result.object_name;
    out["total_records"] = result.total_records;
    out["owners"] = std::move(owners);
    return out;
}

}  // namespace quorvel
