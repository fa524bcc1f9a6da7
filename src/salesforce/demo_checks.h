// What Salesforce refuses before it reads a record, refused by the demo org in Salesforce's own words: a
// quote left open or a missing clause (MALFORMED_QUERY), an object it does not have (INVALID_TYPE) and a
// field or relationship its object does not have (INVALID_FIELD).
// Each refusal reads as the org's 400 reply does: "SOQL failed (400 Bad Request): CODE: message", the
// message pointing at the place in the query as Salesforce's does.
#pragma once

#include "core/app_error.h"
#include "salesforce/demo.h"

#include <optional>
#include <string_view>

namespace quorvel::demo {

// "SOQL failed (400 Bad Request): CODE: message": the shape of every refusal of the demo org's SOQL, as
// the client words an org's 400 reply.
AppError soql_refusal(std::string_view error_code, const std::string& message);

// INVALID_TYPE for a FROM naming no object of the demo org, pointing at the name, in Salesforce's words.
AppError unknown_object(std::string_view text, std::string_view name);

// MALFORMED_QUERY for a query that lacks its SELECT or its FROM: `token` is what stood in their place,
// at offset `at` of the text (its end when none).
AppError malformed_query(std::string_view text, std::string_view token,
                         std::optional<size_t> at = std::nullopt);

// FUNCTIONALITY_NOT_ENABLED for a form of SOQL that an org may run but the sample data does not
// ("a subquery inside a subquery"): the same shape, and it does not claim Salesforce would refuse it.
AppError not_in_sample_org(const std::string& what);

// MALFORMED_QUERY when a single-quoted text runs to the end of the (normalised) query.
Status check_demo_quotes(std::string_view text);

// INVALID_TYPE for a child subquery whose FROM names no child relationship of the outer object.
AppError unknown_child_relationship(std::string_view text, std::string_view name);

// INVALID_FIELD for the first field path of the select list, WHERE, GROUP BY or ORDER BY that the
// object's describe does not know (letter case ignored). Items the demo does not read as field paths
// (child sub-queries, expressions) are left alone, and so are the audit fields every object carries.
Status check_demo_fields(const DemoQuery& query);

}  // namespace quorvel::demo
