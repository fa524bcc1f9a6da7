// The built-in demo org: records, describes and object list from the embedded "demo_data.json", and a
// small SOQL evaluator over those records. Read-only for the life of the process; every answer is a copy.
#pragma once

#include "core/app_error.h"
#include "salesforce/demo_dates.h"
#include "salesforce/records.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel::demo {

// The demo objects of the parsed document, each {"list", "describe", "records"}. Parsed once.
const std::vector<nlohmann::json>& demo_objects();

// Copies of the stored records of the object whose "list" name is exactly `object_name`; empty when none.
// Stored dates that count from today are resolved on the system clock's day.
std::vector<RecordJson> demo_records(std::string_view object_name);

// The records as queries see them: the stored members and the object's "added" members (owner,
// activity and status fields, answered only where a select list names them), dates resolved on `today`
// (a day number, see demo_dates.h). `added_names` receives the names of the added members.
std::vector<RecordJson> demo_working_records(std::string_view object_name, std::int64_t today,
                                             std::vector<std::string>* added_names = nullptr);

// "true"/"false", a number's decimal text, a string itself; "" for null, lists and objects.
std::string json_value_text(const nlohmann::json& value);

// The matching records and the total size before any LIMIT; never paged. Date literals and the stored
// dates that count from today are read on the day of `now_unix_seconds` (UTC); the one-argument form
// takes the system clock.
Result<SoqlResult> run_demo_soql(std::string_view soql, std::int64_t now_unix_seconds);
Result<SoqlResult> run_demo_soql(std::string_view soql);

Result<DescribeResponse> demo_describe(std::string_view object_name);

std::vector<SObjectListItem> demo_object_list();

// One result per record of `object_name`, in input order. A record is refused as Salesforce refuses it,
// in the errors of its composite reply: a value that a restricted picklist does not offer
// (INVALID_OR_NULL_FOR_RESTRICTED_PICKLIST, "Stage: bad value for restricted picklist field: Won"), or a
// required field missing from a new record or cleared on an existing one (REQUIRED_FIELD_MISSING,
// "Required fields are missing: [Name]"). Any other record succeeds: an update keeps its "Id", a create
// numbers new ids. Nothing is stored.
std::vector<CompositeRecordResult> demo_composite_results(std::string_view object_name,
                                                          const std::vector<RecordJson>& records,
                                                          bool update);

// The demo user's login name, answered by the connection test.
inline constexpr const char* kDemoUsername = "demo.user@quorvel-sample.example.com";

// Working records of the evaluator, exposed for tests.
enum class DemoOperator { Eq, Ne, Lt, Gt, Le, Ge, Like, In, NotIn };

struct DemoLiteral {
    using Value = std::variant<std::string, double, std::vector<std::string>>;
    DemoLiteral() = default;
    DemoLiteral(Value v) : value(std::move(v)) {}  // NOLINT: a literal is built from its value

    Value value;
    bool null_literal = false;  // unquoted null, any letter case
    std::string date_literal;   // an unquoted word such as TODAY or LAST_N_DAYS:90, as written
    std::string subselect;      // the text inside "( SELECT ... )" after IN / NOT IN
};

struct DemoCondition {
    std::string field;
    DemoOperator op = DemoOperator::Eq;
    DemoLiteral literal;
};

struct DemoQuery {
    std::string text;  // the query as read: white space normalised, valid UTF-8
    std::vector<std::string> select_items;
    std::string object_name;
    std::vector<DemoCondition> conditions;
    std::optional<std::string> order_by;
    bool descending = false;
    std::optional<bool> nulls_last;  // NULLS LAST / NULLS FIRST when written
    std::optional<std::uint64_t> limit;
    std::vector<std::string> group_by;
    std::vector<DemoCondition> having;
};

// Parses the query; fails when there is no " from ", and with Salesforce's MALFORMED_QUERY when a quote
// is left open.
Result<DemoQuery> parse_demo_query(std::string_view soql);

// One WHERE piece; nullopt when it has no operator or no field name.
std::optional<DemoCondition> parse_demo_condition(std::string_view piece);

// The SOQL LIKE match of the demo org ("%" only; case ignored).
bool demo_like_matches(std::string_view value, std::string_view pattern);

}  // namespace quorvel::demo
