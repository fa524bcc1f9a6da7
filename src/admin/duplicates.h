// Likely duplicates of one object: the values of one field that several records share (grouped by the
// org), one group's records described by how complete and how recent each is, and the merge advice the
// local model gives over them; the group detail as JSON in both directions.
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

inline constexpr std::uint64_t kDefaultDuplicateMinCount = 2;

struct DuplicateGroup {
    std::string value;
    std::uint64_t count = 0;
};

struct DuplicateScanResult {
    std::string object_name;
    std::string field_name;
    std::string field_label;
    std::uint64_t total_duplicates = 0;
    std::uint64_t total_affected_records = 0;
    std::vector<DuplicateGroup> groups;  // highest count first, as the org ordered them
};

struct DupRecord {
    std::string id;
    std::string name;
    std::optional<std::string> created_date;
    std::optional<std::string> last_modified;
    std::optional<std::string> last_activity;
    std::uint64_t populated_count = 0;
};

struct DuplicateGroupDetail {
    std::string value;
    std::uint64_t field_count = 0;
    std::vector<DupRecord> records;  // most recently modified first, at most 50
};

// Describes the object for the field's label, then groups its records by `field_name` in the org: the
// values at least `min_count` records share, at most 200. "VALIDATION_ERROR" for a name that is not an
// API name (nothing is asked); the describe's or the query's failure unchanged.
Result<DuplicateScanResult> detect_duplicates(const AdminOrg& org, const std::string& object_name,
                                              const std::string& field_name, std::uint64_t min_count);

// Up to 50 records whose `field_name` equals `value` (written as a SOQL string literal), each with every
// plain-valued field of the describe. Failures as detect_duplicates.
Result<DuplicateGroupDetail> inspect_duplicate_group(const AdminOrg& org, const std::string& object_name,
                                                     const std::string& field_name, const std::string& value);

json_record::Json duplicate_scan_to_json(const DuplicateScanResult& result);
// Matched by name when read back; a member given twice is refused, unknown ones are ignored.
const json_record::Shape<DuplicateGroupDetail>& duplicate_group_detail_shape();
json_record::Json duplicate_group_detail_to_json(const DuplicateGroupDetail& detail);

// Which record to keep: the "nothing to merge" sentence for fewer than 2 records, else the model over
// the first 10.
Narration duplicate_merge_narration(const DuplicateGroupDetail& detail);

}  // namespace quorvel
