// The previews of the bulk fixes: the records a fix would touch (at most 2,000 listed from a query for
// 2,001) with the condition that found them, and the org's closed-lost stages.
#pragma once

#include "admin/admin_org.h"
#include "core/app_error.h"
#include "core/json_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

inline constexpr size_t kPreviewRows = 2000;
inline constexpr std::uint32_t kDefaultStaleCloseDays = 90;

struct PreviewRow {
    std::string id;
    std::string name;
};

struct RecordPreview {
    std::vector<PreviewRow> records;
    std::uint64_t total = 0;
    bool capped = false;
};

// A preview with what a write re-checks: the object and the condition (a SOQL WHERE text) that the
// listed records matched.
struct TakenPreview {
    RecordPreview preview;
    std::string object_name;
    std::string condition;
};

// A row for a JSON object with a text Id: its name field's member when that is text, else "(unnamed)".
std::optional<PreviewRow> preview_row_from_record(const RecordJson& record,
                                                  const std::string& name_field = "Name");

// The field that names the object's records, from its describe: Name on most objects, Subject on Task
// and Event, CaseNumber on Case. "Name" when the describe marks none or cannot be had (the preview's own
// query then reports what is wrong).
std::string record_name_field(const AdminOrg& org, const std::string& object_name);

// "SELECT Id, {name field} FROM {object} WHERE {condition} ORDER BY {order} LIMIT 2001" taken as a
// preview, each row named by the name field.
Result<TakenPreview> take_preview(const AdminOrg& org, const std::string& object_name,
                                  const std::string& condition, const std::string& order_by,
                                  const std::string& name_field);

// Records whose field holds `value` (a SOQL string literal). "VALIDATION_ERROR" for names that are not
// API names; the query's failure unchanged.
Result<TakenPreview> preview_field_value_records(const AdminOrg& org, const std::string& object_name,
                                                 const std::string& field_name, const std::string& value);

// Open opportunities past their close date ("overdue") or without activity for `inactive_days`
// ("neglected"); "VALIDATION_ERROR" "unknown staleness kind" for any other kind, nothing queried.
Result<TakenPreview> preview_stale_close(const AdminOrg& org, const std::string& kind,
                                         std::uint32_t inactive_days);

// The MasterLabel of every active, closed, not-won stage, in the org's sort order.
Result<std::vector<std::string>> list_closed_lost_stages(const AdminOrg& org);

json_record::Json record_preview_to_json(const RecordPreview& preview);
json_record::Json write_summary_json(const WriteSummary& summary);

}  // namespace quorvel
