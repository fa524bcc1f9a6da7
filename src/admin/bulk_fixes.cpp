// The bulk fixes' preview queries, stage list and write summary.
#include "admin/bulk_fixes.h"

#include "admin/admin_fields.h"

namespace quorvel {

namespace jr = json_record;

namespace {

// Asking for one row more than is listed tells a full list from a cut one: with kPreviewRows at
// 2000 the query asks for 2001, and the last row only proves that more exist.
constexpr size_t kPreviewQueryLimit = kPreviewRows + 1;

}  // namespace

std::optional<PreviewRow> preview_row_from_record(const RecordJson& record, const std::string& name_field) {
    if (!record.is_object()) return std::nullopt;
    // Without a text Id there is no row at all, while a missing or non-text name only changes the
    // label.
    auto id = record.find("Id");
    if (id == record.end() || !id->is_string()) return std::nullopt;
    auto name = record.find(name_field);
    return PreviewRow{id->get<std::string>(),
                      name != record.end() && name->is_string() ? name->get<std::string>() : "(unnamed)"};
}

std::string record_name_field(const AdminOrg& org, const std::string& object_name) {
    auto describe = org.describe_sobject(object_name);
    if (!describe.ok()) return "Name";
    // Callers put the returned name straight into SOQL, so a marked field whose name fails the
    // check is passed over and the search goes on.
    for (const SObjectField& field : describe->fields)
        if (field.name_field && require_api_name(field.name, "field").ok()) return field.name;
    return "Name";
}

// All four texts go into the query as given, so callers must have checked names and escaped values
// beforehand.
Result<TakenPreview> take_preview(const AdminOrg& org, const std::string& object_name,
                                  const std::string& condition, const std::string& order_by,
                                  const std::string& name_field) {
    const std::string soql = "SELECT Id, " + name_field + " FROM " + object_name + " WHERE " + condition +
                             " ORDER BY " + order_by + " LIMIT " + std::to_string(kPreviewQueryLimit);
    QV_TRY_ASSIGN(SoqlResult found, org.run_soql(soql));
    TakenPreview taken{{}, object_name, condition};
    // The extra row is cut off before records are read, so it never fills the place of one without
    // an Id: 2001 records with one such among the first 2000 give 1999 rows.
    const size_t looked_at = std::min(found.records.size(), kPreviewRows);
    for (size_t i = 0; i < looked_at; ++i)
        if (auto row = preview_row_from_record(found.records[i], name_field))
            taken.preview.records.push_back(std::move(*row));
    // This counts the listed rows, not all matches in the org; `capped` says whether there are
    // more.
    taken.preview.total = taken.preview.records.size();
    // Judged by the records returned, not the rows kept, so dropped records cannot hide that the
    // limit was reached.
    taken.preview.capped = found.records.size() >= kPreviewQueryLimit;
    return taken;
}

Result<TakenPreview> preview_field_value_records(const AdminOrg& org, const std::string& object_name,
                                                 const std::string& field_name, const std::string& value) {
    // Names cannot be quoted in SOQL, so they are checked before anything is sent; the value is a
    // quoted literal and is escaped instead.
    QV_TRY_STATUS(require_api_name(object_name, "object"));
    QV_TRY_STATUS(require_api_name(field_name, "field"));
    const std::string name_field = record_name_field(org, object_name);
    return take_preview(org, object_name, field_name + " = '" + escape_soql_string(value) + "'", name_field,
                        name_field);
}

Result<TakenPreview> preview_stale_close(const AdminOrg& org, const std::string& kind,
                                         std::uint32_t inactive_days) {
    // The org evaluates TODAY and LAST_N_DAYS when a query runs, so the same condition text used
    // on a later day can match other records.
    std::string condition;
    if (kind == "overdue")
        condition = "IsClosed = false AND CloseDate < TODAY";
    else if (kind == "neglected")
        condition = "IsClosed = false AND LastActivityDate < LAST_N_DAYS:" + std::to_string(inactive_days);
    else
        return make_app_error(codes::kValidation, "unknown staleness kind");
    return take_preview(org, "Opportunity", condition, "CloseDate ASC", "Name");
}

Result<std::vector<std::string>> list_closed_lost_stages(const AdminOrg& org) {
    QV_TRY_ASSIGN(SoqlResult stages,
                  org.run_soql("SELECT MasterLabel FROM OpportunityStage WHERE IsClosed = true AND IsWon = "
                               "false AND IsActive = true ORDER BY SortOrder"));
    std::vector<std::string> labels;
    for (const RecordJson& stage : stages.records) {
        if (!stage.is_object()) continue;
        auto label = stage.find("MasterLabel");
        // Stages without a text label are left out, and an org with no matching stage gives an
        // empty list, not an error.
        if (label != stage.end() && label->is_string()) labels.push_back(label->get<std::string>());
    }
    return labels;
}

jr::Json record_preview_to_json(const RecordPreview& preview) {
    jr::Json rows = jr::Json::array();
    for (const PreviewRow& row : preview.records)
        rows.push_back(jr::Json{{"id", row.id}, {"name", row.name}});
    jr::Json out = jr::Json::object();
    out["records"] = std::move(rows);
    out["total"] = preview.total;
    out["capped"] = preview.capped;
    return out;
}

jr::Json write_summary_json(const WriteSummary& summary) {
    jr::Json out = jr::Json::object();
    out["succeeded"] = summary.succeeded;
    out["failed"] = summary.failed;
    out["errors"] = summary.errors;
    return out;
}

}  // namespace quorvel
