// Related-object views: their records' JSON forms and the expansion into sheets.
#include "view/related_view.h"

#include "core/ascii_case.h"
#include "core/white_space.h"
#include "query/soql_object.h"
#include "salesforce/record_tree.h"
#include "salesforce/rest_api.h"

#include <algorithm>
#include <map>
#include <unordered_set>

namespace quorvel {

namespace jrec = json_record;
using OrderedJson = nlohmann::ordered_json;

namespace {

AppError validation(std::string message) {
    return make_app_error_owned(codes::kValidation, std::move(message));
}

bool contains_ignoring_case(const std::vector<std::string>& names, std::string_view name) {
    for (const auto& n : names)
        if (ascii_iequals(n, name)) return true;
    return false;
}

// A field of the select list: API names joined by full stops (a parent's field, Owner.Name).
bool is_field_path(std::string_view path) {
    size_t start = 0;
    for (;;) {
        size_t dot = path.find('.', start);
        if (!is_api_name(
                path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)))
            return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// Names of a view end up in child queries' FROM, WHERE and select lists: only API names may go there.
Status check_view_names(const ViewDefinition& view) {
    for (const auto& spec : view.related) {
        if (!is_api_name(spec.object_name))
            return validation("\"" + spec.object_name +
                              "\" is not an object API name (letters, digits and underscores only).");
        if (!is_api_name(spec.parent_field))
            return validation("\"" + spec.parent_field +
                              "\" is not a field API name (letters, digits and underscores only).");
        for (const auto& field : spec.fields)
            if (!is_field_path(field))
                return validation(
                    "\"" + field +
                    "\" is not a field API name (letters, digits and underscores, with full stops "
                    "between relationship names).");
    }
    return ok_status();
}

// The distinct text "Id" members of the records, in first-seen order.
std::vector<std::string> record_ids(const std::vector<RecordJson>& records) {
    std::vector<std::string> ids;
    std::unordered_set<std::string> seen;
    for (const auto& record : records) {
        if (!record.is_object()) continue;
        auto it = record.find("Id");
        if (it == record.end() || !it->is_string()) continue;
        const std::string& id = it->get_ref<const std::string&>();
        if (seen.insert(id).second) ids.push_back(id);
    }
    return ids;
}

std::vector<std::string> record_columns(const std::vector<RecordJson>& records) {
    std::vector<std::string> columns;
    std::unordered_set<std::string> seen;
    for (const auto& record : records) {
        if (!record.is_object()) continue;
        for (auto it = record.begin(); it != record.end(); ++it)
            if (it.key() != "attributes" && seen.insert(it.key()).second) columns.push_back(it.key());
    }
    return columns;
}

// A SOQL string literal: backslashes and single quotes escaped with a backslash.
std::string quote_id(const std::string& id) {
    std::string out = "'";
    for (char c : id) {
        if (c == '\\' || c == '\'') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

OrderedJson optional_json(const std::optional<std::string>& value) {
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// A JSON array of `to_json` of each item, in order.
template <typename Items, typename ToJson>
OrderedJson json_array(const Items& items, ToJson to_json) {
    OrderedJson out = OrderedJson::array();
    for (const auto& item : items)
        out.push_back(to_json(item));
    return out;
}

}  // namespace

// ---- JSON forms ----------------------------------------------------------------------------------

std::optional<std::string> read_related_spec(const jrec::Json& value, RelatedSpec& out) {
    return jrec::read_record(value, "RelatedSpec",
                             {{"object_name", jrec::text(out.object_name)},
                              {"parent_field", jrec::text(out.parent_field)},
                              {"parent", jrec::optional_text(out.parent), jrec::Absence::Optional},
                              {"fields", jrec::text_list(out.fields)},
                              {"filter", jrec::optional_text(out.filter), jrec::Absence::Optional}});
}

std::optional<std::string> read_view_definition(const jrec::Json& value, ViewDefinition& out) {
    return jrec::read_record(value, "ViewDefinition",
                             {{"anchor_object", jrec::text(out.anchor_object)},
                              {"anchor_soql", jrec::text(out.anchor_soql)},
                              {"related", jrec::list<RelatedSpec>(out.related, read_related_spec)}});
}

Result<ViewDefinition> parse_view_definition(std::string_view text) {
    QV_TRY_ASSIGN(jrec::Json value, jrec::parse_json_text(text));
    ViewDefinition view;
    if (auto failure = read_view_definition(value, view)) return validation(std::move(*failure));
    return view;
}

OrderedJson related_spec_to_json(const RelatedSpec& spec) {
    OrderedJson out = OrderedJson::object();
    out["object_name"] = spec.object_name;
    out["parent_field"] = spec.parent_field;
    out["parent"] = optional_json(spec.parent);
    out["fields"] = spec.fields;
    out["filter"] = optional_json(spec.filter);
    return out;
}

OrderedJson view_definition_to_json(const ViewDefinition& view) {
    OrderedJson out = OrderedJson::object();
    out["anchor_object"] = view.anchor_object;
    out["anchor_soql"] = view.anchor_soql;
    out["related"] = json_array(view.related, related_spec_to_json);
    return out;
}

OrderedJson expanded_sheet_to_json(const ExpandedSheet& sheet) {
    OrderedJson out = OrderedJson::object();
    out["object_name"] = sheet.object_name;
    out["columns"] = sheet.columns;
    out["records"] = json_array(sheet.records, [](const RecordJson& record) { return OrderedJson(record); });
    out["parent_field"] = optional_json(sheet.parent_field);
    out["parent_object"] = optional_json(sheet.parent_object);
    return out;
}

// ---- Expansion -----------------------------------------------------------------------------------

std::string child_batch_query(const std::vector<std::string>& select_list, const RelatedSpec& spec,
                              const std::vector<std::string>& ids, size_t begin, size_t end) {
    std::string soql = "SELECT ";
    for (size_t i = 0; i < select_list.size(); ++i) {
        if (i) soql += ", ";
        soql += select_list[i];
    }
    soql += " FROM " + spec.object_name + " WHERE " + spec.parent_field + " IN (";
    for (size_t i = begin; i < end; ++i) {
        if (i > begin) soql += ",";
        soql += quote_id(ids[i]);
    }
    soql += ")";
    if (spec.filter) {
        std::string_view trimmed = trim_unicode_white_space(*spec.filter);
        if (!trimmed.empty()) soql += " AND (" + std::string(trimmed) + ")";
    }
    return soql;
}

AppError anchor_limit_error(std::uint64_t count, std::uint64_t limit) {
    return validation("The anchor query returned " + std::to_string(count) + " records; the limit is " +
                      std::to_string(limit) + ". Narrow the filters.");
}

namespace {

// One query's records, handed over as they arrive; `total` is told the first page's "totalSize" before
// any record, and a failure of either stops the query there.
using TotalCheck = std::function<Status(std::uint64_t total)>;
using RecordsTake = std::function<Status(std::vector<RecordJson>&& records)>;
using RecordsRunner =
    std::function<Status(const std::string& soql, const TotalCheck& total, const RecordsTake& take)>;

AppError fan_out_error(std::uint64_t max_rows) {
    return validation("This view fans out to more than " + std::to_string(max_rows) +
                      " rows. Narrow the anchor query or drop a related object.");
}

// Not an error anyone sees: it ends a query once its first page has told its total.
constexpr const char* kCountedCode = "COUNTED";

Result<std::vector<ExpandedSheet>> expand(const RecordsRunner& run, const ViewDefinition& view,
                                          std::uint64_t max_anchor_records, std::uint64_t max_rows,
                                          bool count_first) {
    QV_TRY_STATUS(check_view_names(view));

    std::vector<RecordJson> anchor;
    QV_TRY_STATUS(run(
        view.anchor_soql,
        [&](std::uint64_t total) -> Status {
            if (total > max_anchor_records) return anchor_limit_error(total, max_anchor_records);
            return ok_status();
        },
        [&](std::vector<RecordJson>&& records) -> Status {
            for (auto& record : records)
                anchor.push_back(std::move(record));
            if (anchor.size() > max_anchor_records)
                return anchor_limit_error(anchor.size(), max_anchor_records);
            return ok_status();
        }));
    if (anchor.empty()) return validation("The anchor query returned no records - nothing to build from.");
    std::vector<std::string> anchor_ids = record_ids(anchor);
    if (anchor_ids.empty())
        return validation("The anchor query must select Id - without it, related records can't be linked.");

    std::uint64_t row_total = anchor.size();
    std::map<std::string, std::vector<std::string>> parent_ids;
    parent_ids[view.anchor_object] = std::move(anchor_ids);

    std::vector<ExpandedSheet> sheets;
    ExpandedSheet anchor_sheet;
    anchor_sheet.object_name = view.anchor_object;
    anchor_sheet.columns = record_columns(anchor);
    anchor_sheet.query_fields = select_list_fields(view.anchor_soql).value_or(std::vector<std::string>{});
    anchor_sheet.records = std::move(anchor);
    sheets.push_back(std::move(anchor_sheet));

    std::vector<bool> placed(view.related.size(), false);
    size_t remaining = view.related.size();
    while (remaining > 0) {
        bool progress = false;
        for (size_t i = 0; i < view.related.size(); ++i) {
            if (placed[i]) continue;
            const RelatedSpec& spec = view.related[i];
            const std::string parent_name = spec.parent.value_or(view.anchor_object);
            auto entry = parent_ids.find(parent_name);
            if (entry == parent_ids.end()) continue;
            const std::vector<std::string> ids = entry->second;

            std::vector<std::string> select_list = spec.fields;
            if (!contains_ignoring_case(spec.fields, "Id")) select_list.insert(select_list.begin(), "Id");
            if (!contains_ignoring_case(spec.fields, spec.parent_field))
                select_list.insert(select_list.begin(), spec.parent_field);

            // A level of several batches is first counted from each batch's first page, so that the
            // batches before the one that passes the cap are not held for nothing; then children are
            // counted as they arrive, and a batch whose own total would pass the cap is refused from its
            // first page. A view too wide is never downloaded whole first.
            if (count_first && ids.size() > kViewIdBatch) {
                std::uint64_t announced = 0;
                for (size_t begin = 0; begin < ids.size(); begin += kViewIdBatch) {
                    size_t end = std::min(ids.size(), begin + kViewIdBatch);
                    Status counted = run(
                        child_batch_query(select_list, spec, ids, begin, end),
                        [&](std::uint64_t total) -> Status {
                            announced += total;
                            return make_app_error(kCountedCode, "counted");
                        },
                        [](std::vector<RecordJson>&&) { return ok_status(); });
                    if (!counted.ok() && counted.error().code != kCountedCode) return counted.error();
                    if (row_total + announced > max_rows) return fan_out_error(max_rows);
                }
            }
            std::vector<RecordJson> records;
            for (size_t begin = 0; begin < ids.size(); begin += kViewIdBatch) {
                size_t end = std::min(ids.size(), begin + kViewIdBatch);
                QV_TRY_STATUS(run(
                    child_batch_query(select_list, spec, ids, begin, end),
                    [&](std::uint64_t total) -> Status {
                        if (row_total + records.size() + total > max_rows) return fan_out_error(max_rows);
                        return ok_status();
                    },
                    [&](std::vector<RecordJson>&& batch) -> Status {
                        if (records.empty()) {
                            records = std::move(batch);
                        } else {
                            for (auto& record : batch)
                                records.push_back(std::move(record));
                        }
                        if (row_total + records.size() > max_rows) return fan_out_error(max_rows);
                        return ok_status();
                    }));
            }
            row_total += records.size();

            parent_ids[spec.object_name] = record_ids(records);
            ExpandedSheet sheet;
            sheet.object_name = spec.object_name;
            sheet.columns = records.empty() ? select_list : record_columns(records);
            sheet.query_fields = select_list;
            sheet.records = std::move(records);
            sheet.parent_field = spec.parent_field;
            sheet.parent_object = parent_name;
            sheets.push_back(std::move(sheet));
            placed[i] = true;
            --remaining;
            progress = true;
        }
        if (!progress) {
            for (size_t i = 0; i < view.related.size(); ++i)
                if (!placed[i])
                    return validation("'" + view.related[i].object_name +
                                      "' hangs off an object that isn't in this view.");
        }
    }
    return sheets;
}

RecordsRunner whole_queries(const SoqlRunner& run) {
    return [&run](const std::string& soql, const TotalCheck& total, const RecordsTake& take) -> Status {
        QV_TRY_ASSIGN(SoqlResult result, run(soql));
        QV_TRY_STATUS(total(result.total_size));
        return take(std::move(result.records));
    };
}

RecordsRunner paged_queries(const SoqlPagesRunner& pages) {
    return [&pages](const std::string& soql, const TotalCheck& total, const RecordsTake& take) -> Status {
        auto sink = [&](simdjson::dom::array page, std::uint64_t) -> Status {
            std::vector<RecordJson> records;
            records.reserve(page.size());
            for (simdjson::dom::element record : page)
                records.push_back(to_record_json(record));
            return take(std::move(records));
        };
        return pages(soql, sink, total);
    };
}

}  // namespace

Result<std::vector<ExpandedSheet>> expand_view(const SoqlRunner& run, const ViewDefinition& view,
                                               std::uint64_t max_anchor_records, std::uint64_t max_rows) {
    return expand(whole_queries(run), view, max_anchor_records, max_rows, false);
}

Result<std::vector<ExpandedSheet>> expand_view_pages(const SoqlPagesRunner& pages, const ViewDefinition& view,
                                                     std::uint64_t max_anchor_records,
                                                     std::uint64_t max_rows) {
    return expand(paged_queries(pages), view, max_anchor_records, max_rows, true);
}

Result<std::vector<ExpandedSheet>> expand_view(const SalesforceEnv& env, const DbHandle& db,
                                               const std::string& connection_id, const ViewDefinition& view,
                                               std::uint64_t max_anchor_records, std::uint64_t max_rows) {
    return expand_view_pages(
        [&](const std::string& soql, const SoqlPageSink& sink, const SoqlTotalCheck& check_total) {
            return run_soql_pages(env, db, connection_id, soql, sink, check_total);
        },
        view, max_anchor_records, max_rows);
}

Result<std::vector<ExpandedSheet>> expand_view(const DbHandle& db, const std::string& connection_id,
                                               const ViewDefinition& view, std::uint64_t max_anchor_records,
                                               std::uint64_t max_rows) {
    return expand_view([&](const std::string& soql) { return run_soql(db, connection_id, soql); }, view,
                       max_anchor_records, max_rows);
}

}  // namespace quorvel
