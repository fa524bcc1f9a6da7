// Related-object views: an anchor query with related objects hung under it, expanded into one sheet of
// records per object, each related sheet holding exactly the children of the sheet it hangs under.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "core/json_record.h"
#include "salesforce/client.h"
#include "salesforce/records.h"
#include "salesforce/soql_pages.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct RelatedSpec {
    std::string object_name;
    std::string parent_field;
    std::optional<std::string> parent;  // none: the anchor
    std::vector<std::string> fields;
    std::optional<std::string> filter;
    bool operator==(const RelatedSpec&) const = default;
};

struct ViewDefinition {
    std::string anchor_object;
    std::string anchor_soql;
    std::vector<RelatedSpec> related;
    bool operator==(const ViewDefinition&) const = default;
};

struct ExpandedSheet {
    std::string object_name;
    std::vector<std::string> columns;
    std::vector<RecordJson> records;  // as the queries returned them
    std::optional<std::string> parent_field;
    std::optional<std::string> parent_object;
    // The select list the records were queried with, in its order; empty when it is not known.
    std::vector<std::string> query_fields = {};
};

// Caps of the callers: the workbook export, and pool creation and sync from a view.
inline constexpr std::uint64_t kWorkbookMaxAnchors = 500;
inline constexpr std::uint64_t kWorkbookMaxRows = 100000;
inline constexpr std::uint64_t kPoolMaxAnchors = 2000;
inline constexpr std::uint64_t kPoolMaxRows = 500000;

// Ids per child query.
inline constexpr size_t kViewIdBatch = 200;

// Readers of the object and array forms; the refusal is the reader's text ("missing field `related`").
std::optional<std::string> read_related_spec(const json_record::Json& value, RelatedSpec& out);
std::optional<std::string> read_view_definition(const json_record::Json& value, ViewDefinition& out);
// The record from JSON text (a stored view); VALIDATION_ERROR with the reader's text.
Result<ViewDefinition> parse_view_definition(std::string_view text);

// Members in declaration order, null for an absent parent or filter.
nlohmann::ordered_json related_spec_to_json(const RelatedSpec& spec);
nlohmann::ordered_json view_definition_to_json(const ViewDefinition& view);
nlohmann::ordered_json expanded_sheet_to_json(const ExpandedSheet& sheet);

// Runs one SOQL query over all of its pages.
using SoqlRunner = std::function<Result<SoqlResult>(const std::string& soql)>;
// Runs one query page by page (run_soql_pages's shape: `check_total` sees the first page's total before
// any further page is asked for).
using SoqlPagesRunner = std::function<Status(const std::string& soql, const SoqlPageSink& sink,
                                             const SoqlTotalCheck& check_total)>;

// The child query of one batch of parent ids: "SELECT {fields} FROM {object} WHERE {parent_field} IN
// ('a','b')" plus " AND ({filter})" for a filter that is not blank.
std::string child_batch_query(const std::vector<std::string>& select_list, const RelatedSpec& spec,
                              const std::vector<std::string>& ids, size_t begin, size_t end);

// VALIDATION_ERROR "The anchor query returned {count} records; the limit is {limit}. Narrow the filters."
AppError anchor_limit_error(std::uint64_t count, std::uint64_t limit);

// Expands the view: the anchor sheet first, then the related sheets in placement order. An anchor query
// whose total passes `max_anchor_records`, or a child query whose total would take the rows past
// `max_rows`, is refused from its first page; records are counted as they arrive. Page by page, a level
// of several child batches is first counted from each batch's first page.
Result<std::vector<ExpandedSheet>> expand_view(const SoqlRunner& run, const ViewDefinition& view,
                                               std::uint64_t max_anchor_records, std::uint64_t max_rows);
Result<std::vector<ExpandedSheet>> expand_view_pages(const SoqlPagesRunner& pages, const ViewDefinition& view,
                                                     std::uint64_t max_anchor_records,
                                                     std::uint64_t max_rows);
Result<std::vector<ExpandedSheet>> expand_view(const SalesforceEnv& env, const DbHandle& db,
                                               const std::string& connection_id, const ViewDefinition& view,
                                               std::uint64_t max_anchor_records, std::uint64_t max_rows);
Result<std::vector<ExpandedSheet>> expand_view(const DbHandle& db, const std::string& connection_id,
                                               const ViewDefinition& view, std::uint64_t max_anchor_records,
                                               std::uint64_t max_rows);

}  // namespace quorvel
