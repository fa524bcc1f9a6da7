// The inactive-owners audit: per object, how many records each deactivated user still owns (and, for
// opportunities, their value), counted in the org in groups of 200 user ids; and the result as JSON in
// both directions.
#pragma once

#include "admin/admin_org.h"
#include "admin/narration.h"
#include "core/app_error.h"
#include "core/json_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct InactiveOwnerGroup {
    std::string object_name;
    std::string owner_id;
    std::string owner_name;
    std::uint64_t record_count = 0;
    std::optional<double> total_amount;  // Opportunity only
};

struct InactiveOwnersResult {
    std::uint64_t inactive_user_count = 0;
    std::uint64_t total_records = 0;
    std::vector<InactiveOwnerGroup> groups;
    std::vector<std::string> skipped_objects;
};

// Account, Contact, Opportunity.
std::vector<std::string> default_inactive_owner_objects();

// Finds up to 500 deactivated users, then counts their records per object of `objects`, in order. A name
// that is not an API name, and an object one of whose count queries the org refuses, is listed in
// skipped_objects (each time it is met) and contributes nothing. Fails with the users query's AppError,
// and with SESSION_EXPIRED or a failure that got no reply from the org, unchanged.
Result<InactiveOwnersResult> analyse_inactive_owners(const AdminOrg& org,
                                                     const std::vector<std::string>& objects);

const json_record::Shape<InactiveOwnersResult>& inactive_owners_shape();
json_record::Json inactive_owners_to_json(const InactiveOwnersResult& result);

// The narration of a result: the "nothing to reassign" sentence when there are no groups.
Narration inactive_owners_narration(const InactiveOwnersResult& result);

}  // namespace quorvel
