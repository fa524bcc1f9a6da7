// Rewrites one SOQL text into a DuckDB statement over tables named after the org's objects, for the
// DuckDB-backed fake org. Only a small dialect is understood; anything else is refused with Salesforce's
// error code, so no text from the query ever reaches DuckDB except as a bound parameter.
//
// Understood: SELECT of fields and aggregates (COUNT(), COUNT, COUNT_DISTINCT, SUM, AVG, MIN, MAX) with
// aliases, FROM one object, WHERE and HAVING with AND / OR / NOT and parentheses (AND and OR never mixed
// without them, as Salesforce requires), = != <> < <= > >=, null tests, IN and NOT IN lists, string,
// number, boolean, date and dateTime values, the date literals TODAY, YESTERDAY, TOMORROW, THIS_MONTH,
// THIS_QUARTER, THIS_YEAR, LAST_N_DAYS:n and NEXT_N_DAYS:n on a fixed today, GROUP BY, ORDER BY with
// ASC / DESC and NULLS FIRST / LAST, and LIMIT. Refused: relationship fields, sub-selects, LIKE, OFFSET,
// functions other than the aggregates, and every other form.
#pragma once

#include "core/app_error.h"

#include <chrono>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel::testing {

enum class FieldKind { kId, kText, kBoolean, kNumber, kDate, kDateTime };

struct OrgField {
    std::string name;  // the API name as the org writes it
    FieldKind kind;
};

struct OrgObject {
    std::string name;
    std::vector<OrgField> fields;
};

using OrgSchema = std::vector<OrgObject>;

// The objects of the fake org: User, Account, Contact and Opportunity with the fields the audits read.
const OrgSchema& fake_org_schema();

// DuckDB's column type for a field kind.
const char* duckdb_type_of(FieldKind kind);

using SqlParameter = std::variant<std::string, double>;

struct RewrittenQuery {
    std::string object;                // the object's API name as the org writes it
    bool aggregate = false;            // records are AggregateResult groups
    bool count_only = false;           // SELECT COUNT(): the answer is a count without records
    std::vector<std::string> columns;  // the answer's member names, one per selected item, in order
    // The statement; for plain queries its last column, beyond `columns`, is the record's Id (for the
    // attributes' url).
    std::string sql;
    std::vector<SqlParameter> parameters;  // bound to the statement's "?" in order
};

// Fails with "MALFORMED_QUERY" (syntax, or a form the fake does not understand), "INVALID_TYPE" (an
// unknown object) or "INVALID_FIELD" (an unknown field, a value of the wrong type, a field neither grouped
// nor aggregated), each with a message saying what was met.
Result<RewrittenQuery> rewrite_soql(std::string_view soql, const OrgSchema& schema,
                                    std::chrono::sys_days today);

}  // namespace quorvel::testing
