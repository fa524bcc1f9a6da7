// Org statistics: record counts of three objects and the daily API allowance, each part failing alone.
#pragma once

#include "core/db_handle.h"
#include "salesforce/client.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct OrgStats {
    std::string connection_id;
    std::optional<uint64_t> accounts;
    std::optional<uint64_t> contacts;
    std::optional<uint64_t> opportunities;
    std::optional<int64_t> daily_api_max;
    std::optional<int64_t> daily_api_remaining;
    std::vector<std::string> errors;
};

// "SELECT COUNT() FROM {object}"'s total size.
Result<uint64_t> count_records(const SalesforceEnv& env, const DbHandle& db, const std::string& connection_id,
                               const std::string& object_name);

// Never fails: a failed part leaves its figures null and adds one line to errors.
OrgStats get_org_stats(const SalesforceEnv& env, const DbHandle& db, const std::string& connection_id);

nlohmann::ordered_json org_stats_to_json(const OrgStats& stats);

}  // namespace quorvel
