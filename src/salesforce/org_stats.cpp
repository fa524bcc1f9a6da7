// Org statistics.
#include "salesforce/org_stats.h"

#include "salesforce/rest_api.h"

namespace quorvel {

Result<uint64_t> count_records(const SalesforceEnv& env, const DbHandle& db, const std::string& connection_id,
                               const std::string& object_name) {
    QV_TRY_ASSIGN(SoqlResult result, run_soql(env, db, connection_id, "SELECT COUNT() FROM " + object_name));
    return result.total_size;
}

OrgStats get_org_stats(const SalesforceEnv& env, const DbHandle& db, const std::string& connection_id) {
    OrgStats stats;
    stats.connection_id = connection_id;
    struct Part {
        const char* object;
        std::optional<uint64_t>* target;
    };
    for (const Part& part : {Part{"Account", &stats.accounts}, Part{"Contact", &stats.contacts},
                             Part{"Opportunity", &stats.opportunities}}) {
        auto count = count_records(env, db, connection_id, part.object);
        if (count.ok())
            *part.target = *count;
        else
            stats.errors.push_back(std::string(part.object) + " count: " + count.error().message);
    }
    // fetch_daily_api_limits answers the demo org locally.
    auto limits = fetch_daily_api_limits(env, db, connection_id);
    if (!limits.ok()) {
        stats.errors.push_back("Limits: " + limits.error().message);
    } else if (*limits) {
        stats.daily_api_max = (*limits)->max;
        stats.daily_api_remaining = (*limits)->remaining;
    }
    return stats;
}

nlohmann::ordered_json org_stats_to_json(const OrgStats& stats) {
    auto number = [](const auto& value) {
        return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json out;
    out["connection_id"] = stats.connection_id;
    out["accounts"] = number(stats.accounts);
    out["contacts"] = number(stats.contacts);
    out["opportunities"] = number(stats.opportunities);
    out["daily_api_max"] = number(stats.daily_api_max);
    out["daily_api_remaining"] = number(stats.daily_api_remaining);
    out["errors"] = stats.errors;
    return out;
}

}  // namespace quorvel
