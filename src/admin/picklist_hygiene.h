// The picklist-hygiene audit of one object: per single-select picklist field, the values records carry
// that are not active options (with their counts) and the active options no record carries; and the
// result as JSON in both directions.
#pragma once

#include "admin/admin_org.h"
#include "admin/narration.h"
#include "core/app_error.h"
#include "core/json_record.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

struct PicklistValueCount {
    std::string value;
    std::uint64_t count = 0;
};

struct PicklistFieldHygiene {
    std::string field_name;
    std::string field_label;
    bool restricted = false;
    std::vector<PicklistValueCount> invalid_values;  // most records first
    std::vector<std::string> unused_values;          // ascending byte order
};

struct PicklistHygieneResult {
    std::string object_name;
    std::uint64_t fields_checked = 0;
    std::vector<PicklistFieldHygiene> fields;  // only fields with a finding, most invalid values first
};

// Describes `object_name` and groups each "picklist" field's values in the org, one field after another.
// Fails with VALIDATION_ERROR when the name is not an API name (nothing asked of the org), with the
// describe's AppError unchanged, and with SESSION_EXPIRED or a failure that got no reply from the org; a
// field whose query the org refuses, or whose describe name is not an API name, is left out silently.
Result<PicklistHygieneResult> analyse_picklist_hygiene(const AdminOrg& org, const std::string& object_name);

// Object form only.
const json_record::Shape<PicklistHygieneResult>& picklist_hygiene_shape();
json_record::Json picklist_hygiene_to_json(const PicklistHygieneResult& result);

// The narration of a result: the "look clean" sentence when no field has a finding.
Narration picklist_hygiene_narration(const PicklistHygieneResult& result);

}  // namespace quorvel
