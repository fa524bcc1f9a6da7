// What the object-level audits share: the name check every object and field name passes before it goes
// into SOQL, the describe fields that hold a plain value, and percentages as JSON numbers.
#pragma once

#include "core/app_error.h"
#include "core/json_record.h"
#include "salesforce/records.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// "VALIDATION_ERROR" "Invalid {what} name: {name}" unless `name` is an API name (letters, digits and
// underscores), so that no caller's text can change what a query asks.
Status require_api_name(const std::string& name, std::string_view what);

// The describe's fields in its order, without the compound and binary types ("base64", "address",
// "location", "complexvalue") and without any whose name is not an API name.
std::vector<const SObjectField*> plain_value_fields(const DescribeResponse& describe);

// The longest SOQL text an audit sends in one request: a GET's address past about 16,000 characters is
// refused by Salesforce, so longer field lists are split across queries.
inline constexpr size_t kSoqlTextLimit = 16000;

// A run of fields, [first, first + count) of a field list, with their names joined by ", ".
struct FieldNameList {
    std::string names;
    size_t first = 0;
    size_t count = 0;
};

// The fields' names in order, joined into lists of at most `room` characters each; a single name longer
// than that stands alone. No fields give no lists.
std::vector<FieldNameList> field_name_lists(const std::vector<const SObjectField*>& fields, size_t room);

// A number written as a JSON number and read from any JSON number.
struct PercentCodec {
    static std::optional<std::string> read(const json_record::Json& value, double& target);
    static json_record::Json write(double value) { return json_record::Json(value); }
};

}  // namespace quorvel
