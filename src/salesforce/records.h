// The records Salesforce sends back (read under Salesforce's own member names) and the small answers
// the Salesforce operations give. Query records stay generic JSON (members in byte order of their names).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// A generic JSON value of a query record or a record to write: members kept in byte order of their names.
using RecordJson = nlohmann::json;

// One page of a query reply.
struct SoqlResponse {
    uint64_t total_size = 0;                      // "totalSize"
    bool done = false;                            // "done"
    std::optional<std::string> next_records_url;  // "nextRecordsUrl"
    std::vector<RecordJson> records;              // "records"
};

// What run_soql gives: every record of every page, and the first page's total size.
struct SoqlResult {
    std::vector<RecordJson> records;
    uint64_t total_size = 0;
};

struct PicklistValue {
    std::string value;
    std::optional<std::string> label;
    bool active = true;
};

struct SObjectField {
    std::string name;
    std::string label;
    std::string field_type;  // "type"
    bool filterable = false;
    bool sortable = false;
    bool nillable = false;
    bool updateable = false;
    bool createable = false;
    bool defaulted_on_create = false;
    bool restricted_picklist = false;
    std::vector<PicklistValue> picklist_values;
    std::optional<std::string> relationship_name;
    std::vector<std::string> reference_to;
    bool name_field = false;        // "nameField": the field that names a record (Name, Subject, …)
    std::optional<bool> groupable;  // absent when the describe does not say
    // "length": the most characters a value of a text-like field (string, textarea, picklist, email,
    // phone, url, ...) may hold, counted in UTF-16 code units; 0 for the types without such a limit.
    std::uint64_t length = 0;
    // "scale": the decimal places a number field (double, currency, percent) keeps; 0 when not given.
    std::uint64_t scale = 0;
};

struct ChildRelationship {
    std::string child_sobject;  // "childSObject"
    std::string field;
    std::optional<std::string> relationship_name;
};

struct DescribeResponse {
    std::string name;
    std::string label;
    std::string label_plural;
    bool queryable = false;
    // "keyPrefix": the first three characters of every record id of the object; empty when the object
    // has none.
    std::string key_prefix;
    std::vector<SObjectField> fields;
    std::vector<ChildRelationship> child_relationships;
};

// One entry of an org's object list.
struct SObjectListItem {
    std::string name;
    std::string label;
    bool queryable = false;
    std::string key_prefix;  // "keyPrefix", as in DescribeResponse
};

struct GlobalDescribeResponse {
    std::vector<SObjectListItem> sobjects;
};

struct CompositeErrorDetail {
    std::string status_code;  // "statusCode"
    std::string message;
    std::vector<std::string> fields;
};

struct CompositeRecordResult {
    std::optional<std::string> id;
    bool success = false;
    std::vector<CompositeErrorDetail> errors;
};

// The answer of test_connection.
struct ConnectionTestResult {
    bool success = false;
    std::optional<std::string> username;
    std::vector<std::string> api_versions;
    std::string message;
};

// The org's daily API request allowance.
struct DailyApiLimits {
    int64_t max = 0;
    int64_t remaining = 0;
};

// The tokens of one connection as the credential store keeps them.
struct TokenBundle {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<int64_t> expiry_epoch;
    bool operator==(const TokenBundle&) const = default;
};

// The reply of an org's token endpoint.
struct TokenResponse {
    std::string access_token;
    std::string instance_url;
    std::string id;
    std::string token_type;
    std::optional<std::string> issued_at;  // milliseconds since the epoch, as decimal digits
    std::optional<std::string> refresh_token;
    std::optional<uint64_t> expires_in;
};

// The outcome of a bulk field write, as the front end receives it.
struct WriteSummary {
    uint64_t succeeded = 0;
    uint64_t failed = 0;
    std::vector<std::string> errors;
};

}  // namespace quorvel
