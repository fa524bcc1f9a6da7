// Record ownership: how one object's records spread over their owners (the 200 largest, with their
// names), and the preview of one owner's records that a reassignment moves.
#pragma once

#include "admin/admin_org.h"
#include "admin/bulk_fixes.h"
#include "core/app_error.h"
#include "core/json_record.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

struct OwnerShare {
    std::string owner_id;
    std::string owner_name;
    std::uint64_t record_count = 0;
};

struct OwnershipResult {
    std::string object_name;
    std::uint64_t total_records = 0;
    std::vector<OwnerShare> owners;  // at most 200, largest first
};

// Counts per owner in the org and one User lookup for the names (its failure leaves ids as names). When
// the grouping is cut at 200 owners, total_records is the object's whole count, so shares never add up
// to more than there are records. "VALIDATION_ERROR" for an object name that is not an API name.
Result<OwnershipResult> analyse_record_ownership(const AdminOrg& org, const std::string& object_name);

// The records of `object_name` that `from_owner_id` owns, as a preview.
Result<TakenPreview> preview_owner_reassignment(const AdminOrg& org, const std::string& object_name,
                                                const std::string& from_owner_id);

json_record::Json ownership_to_json(const OwnershipResult& result);

}  // namespace quorvel
