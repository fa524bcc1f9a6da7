// What Salesforce refuses before it reads a record, refused by the demo org in Salesforce's own words: a
// quote left open (MALFORMED_QUERY) and a field or relationship its object does not have (INVALID_FIELD).
// Each refusal reads as the org's 400 reply does: "SOQL failed (400 Bad Request): CODE: message", the
// message pointing at the place in the query as Salesforce's does.
#pragma once

#include "core/app_error.h"
#include "salesforce/demo.h"

#include <string_view>

namespace quorvel::demo {

// MALFORMED_QUERY when a single-quoted text runs to the end of the (normalised) query.
Status check_demo_quotes(std::string_view text);

// INVALID_TYPE for a child subquery whose FROM names no child relationship of the outer object.
AppError unknown_child_relationship(std::string_view text, std::string_view name);

// INVALID_FIELD for the first field path of the select list, WHERE, GROUP BY or ORDER BY that the
// object's describe does not know (letter case ignored). Items the demo does not read as field paths
// (child sub-queries, expressions) are left alone, and so are the audit fields every object carries.
Status check_demo_fields(const DemoQuery& query);

}  // namespace quorvel::demo
