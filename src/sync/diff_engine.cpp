#include "sync/diff_engine.h"

#include "core/ascii_case.h"
#include "core/white_space.h"
#include "salesforce/rest_api.h"
#include "salesforce/soql_pages.h"
#include "sync/diff_context.h"
#include "sync/field_rules.h"
#include "sync/id_batches.h"
#include "sync/record_id.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

using namespace diff_steps;

constexpr std::string_view kActionPrefix = "[Quorvel]";

const Json& null_json() {
    static const Json null_value;
    return null_value;
}

// An absent member, and any member of a row that is not an object, counts as null.
const Json& member_of(const Json& row, const std::string& name) {
    if (!row.is_object()) return null_json();
    auto it = row.find(name);
    return it == row.end() ? null_json() : *it;
}

}  // namespace

bool is_blank_row(const nlohmann::json& row) {
    if (!row.is_object()) return row.is_null();
    for (const auto& [name, value] : row.items()) {
        if (value.is_null()) continue;
        if (value.is_string() && value.get_ref<const std::string&>().empty()) continue;
        return false;
    }
    return true;
}

std::vector<std::string> id_batch_queries(const std::string& select, const std::string& object_name,
                                          const std::vector<std::string>& ids) {
    std::vector<std::string> queries;
    for (IdBatch& batch :
         split_id_batches(select, object_name, ids, kDiffIdBatchSize, kDiffQueryMaxEncodedBytes))
        queries.push_back(std::move(batch.soql));
    return queries;
}

std::optional<std::string> row_label(const nlohmann::json& row) {
    for (const char* name : kLabelNames) {
        const Json& value = member_of(row, name);
        if (!value.is_string()) continue;
        const std::string& text = value.get_ref<const std::string&>();
        if (!trim_unicode_white_space(text).empty()) return text;
    }
    return std::nullopt;
}

namespace {

void count_row(DiffResult& result, const DiffRow& row) {
    ++result.total_rows;
    switch (row.status) {
        case RowStatus::New:
            ++result.new_count;
            break;
        case RowStatus::Modified:
            ++result.modified_count;
            break;
        case RowStatus::Unchanged:
            ++result.unchanged_count;
            break;
        case RowStatus::Error:
            ++result.error_count;
            break;
    }
    if (!row.warnings.empty()) ++result.warning_count;
    if (!row.action_values.empty()) ++result.action_count;
    if (!row.conflicts.empty()) ++result.conflict_count;
    if (!row.incoming.empty()) ++result.incoming_count;
}

// Takes each compared row in file order; without one the rows are kept in the result.
using RowSink = std::function<void(const DiffRow&)>;

// The object's fields by API name, the writable ones, and by label (a label two fields share names
// neither).
struct FieldTable {
    std::unordered_map<std::string, const SObjectField*> by_name;
    std::unordered_set<std::string> writable;
    std::unordered_map<std::string_view, const SObjectField*> by_label;
    std::unordered_set<std::string> headers;

    FieldTable(const DescribeResponse& describe, const std::vector<std::string>& columns)
        : headers(columns.begin(), columns.end()) {
        by_name.reserve(describe.fields.size());
        for (const SObjectField& field : describe.fields) {
            if (!by_name.emplace(field.name, &field).second) continue;
            if (is_writable_field(field)) writable.insert(field.name);
        }
        for (const SObjectField& field : describe.fields) {
            auto [it, added] = by_label.emplace(field.label, &field);
            if (!added) it->second = nullptr;
        }
    }

    // A header may give a field's label in place of its API name ("Account Name" for Name), as import
    // tools allow: a label that exactly one field has names that field, unless a column names it too.
    const SObjectField* field_of_label(std::string_view column) const {
        auto it = by_label.find(trim_unicode_white_space(column));
        if (it == by_label.end() || !it->second || headers.count(it->second->name)) return nullptr;
        return it->second;
    }
};

// The Id column: headed Id in any case, else headed by the Id field's label. Without it every row of an
// export would become a new record, so a file whose export had one is refused.
Status find_id_column(const DiffRows& file, const FieldTable& fields, DiffContext& ctx) {
    for (const std::string& column : file.columns()) {
        if (ascii_iequals(trim_unicode_white_space(column), "Id")) {
            ctx.id_column = column;
            return ok_status();
        }
    }
    for (const std::string& column : file.columns()) {
        const SObjectField* field = fields.field_of_label(column);
        if (field && field->name == "Id") {
            ctx.id_column = column;
            return ok_status();
        }
    }
    if (file.metadata() && file.metadata()->field_types.count("Id"))
        return make_app_error(codes::kValidation,
                              "This file has no Id column, but the export it comes from had one: without it "
                              "every row would be created as a new record. Put the Id column back, headed "
                              "Id, to update the exported records.");
    return ok_status();
}

// Each column once, in file order: compared (a writable field, by API name or label), skipped, an action
// column, or the Id column; the columns that name no field of the object are noted as absent.
void classify_columns(const DiffRows& file, const FieldTable& fields, DiffContext& ctx, DiffResult& result) {
    // A repeated column holds the same member of every row.
    std::unordered_set<std::string> seen;
    for (const std::string& column : file.columns()) {
        if (!seen.insert(column).second) continue;
        const bool action = column.size() >= kActionPrefix.size() &&
                            column.compare(0, kActionPrefix.size(), kActionPrefix) == 0;
        if (action) ctx.action_columns.push_back(column);
        const std::string name(trim_unicode_white_space(column));
        if (name == "Id" || name == "attributes" || (ctx.id_column && column == *ctx.id_column)) continue;
        const SObjectField* field = nullptr;
        if (name.find('.') == std::string::npos && fields.writable.count(name))
            field = fields.by_name.at(name);
        else if (const SObjectField* labelled = fields.field_of_label(column);
                 labelled && fields.writable.count(labelled->name))
            field = labelled;
        // "BillingCity" beside "BillingCity ": the field is read from the first.
        if (field && std::any_of(ctx.compared.begin(), ctx.compared.end(),
                                 [&](const ComparedField& compared) { return compared.field == field; }))
            field = nullptr;
        if (field) {
            result.compared_fields.push_back(field->name);
            ctx.compared.push_back(compared_field(*field, column));
        } else {
            result.skipped_fields.push_back(column);
            if (!name.empty() && name.find('.') == std::string::npos && !action &&
                !fields.by_name.count(name) && !fields.by_label.count(name))
                result.absent_fields.push_back(column);
        }
    }
}

// Createable required fields in label order.
std::vector<const SObjectField*> required_on_create(const FieldTable& fields) {
    std::vector<const SObjectField*> required;
    for (const auto& [name, field] : fields.by_name)
        if (field->createable && is_required_field(*field)) required.push_back(field);
    std::sort(required.begin(), required.end(), [](const SObjectField* a, const SObjectField* b) {
        if (a->label != b->label) return a->label < b->label;
        return a->name < b->name;
    });
    return required;
}

// The record ids of the rows, in row order (18-character forms, repeats kept), and which records more
// than one row names.
std::vector<std::string> collect_ids(DiffRows& file, DiffContext& ctx) {
    std::vector<std::string> ids;
    if (!ctx.id_column) return ids;
    const std::size_t row_count = file.size();
    ids.reserve(row_count);
    file.select({*ctx.id_column});
    const std::size_t id_at = std::exchange(ctx.id_at, 0);
    std::vector<std::uint64_t> id_rows;
    id_rows.reserve(row_count);
    RowValues row;
    for (std::size_t r = 0; r < row_count; ++r) {
        file.load(r, row);
        if (const auto id = id_text_of(ctx, row)) {
            ids.push_back(to_case_safe_id(*id));
            id_rows.push_back(static_cast<std::uint64_t>(r) + 2);
        }
    }
    ctx.shared_ids.find(ids, id_rows);
    ctx.id_at = id_at;
    return ids;
}

// The compared fields of each record of one query, read straight from its pages.
Result<Records> fetch_records(const SalesforceEnv& env, const DbHandle& db, const std::string& connection_id,
                              const std::string& soql, const DiffContext& ctx,
                              const std::unordered_map<std::string_view, std::size_t>& position) {
    Records fetched;
    QV_TRY_STATUS(
        run_soql_pages(env, db, connection_id, soql, [&](simdjson::dom::array records, std::uint64_t) {
            for (simdjson::dom::element element : records) {
                simdjson::dom::object record;
                if (element.get_object().get(record) != simdjson::SUCCESS) continue;
                std::string_view id;
                std::vector<Json> values(ctx.compared.size());
                bool has_id = false;
                for (simdjson::dom::key_value_pair member : record) {
                    if (member.key == "Id") {
                        // The last "Id" counts, as when the record is read into an object.
                        has_id = member.value.get_string().get(id) == simdjson::SUCCESS;
                        continue;
                    }
                    auto at = position.find(member.key);
                    if (at != position.end()) values[at->second] = to_record_json(member.value);
                }
                if (has_id) fetched.insert_or_assign(std::string(id), std::move(values));
            }
            return ok_status();
        }));
    return fetched;
}

// The rows in file order, compared as the answers come in: a row with an id once the query that asked
// for it is back, against that query's records, which are then let go. Owned rows are let go as well.
class RowWalk {
  public:
    RowWalk(DiffContext& ctx, DiffRows& file, DiffResult& result, const RowSink* sink)
        : ctx_(ctx), file_(file), result_(result), sink_(sink) {
        if (!sink_) result_.rows.reserve(file_.size());
    }

    // Compares the rows up to the one holding the `id_end`th id, against `records`.
    void compare_until(std::size_t id_end, const Records* records) {
        for (; next_row_ < file_.size(); ++next_row_) {
            if (file_.blank(next_row_)) continue;
            file_.load(next_row_, row_);
            const bool has_id = id_text_of(ctx_, row_).has_value();
            if (has_id && ids_seen_ == id_end) break;
            DiffRow compared = diff_row(ctx_, file_, has_id ? records : nullptr, row_, next_row_, sheet_);
            count_row(result_, compared);
            if (sink_)
                (*sink_)(compared);
            else
                result_.rows.push_back(std::move(compared));
            if (has_id) ++ids_seen_;
            file_.release(next_row_);
        }
    }

    std::size_t ids_seen() const { return ids_seen_; }

  private:
    DiffContext& ctx_;
    DiffRows& file_;
    DiffResult& result_;
    const RowSink* sink_;
    RowValues row_;
    SheetValues sheet_;
    std::size_t next_row_ = 0, ids_seen_ = 0;
};

// Fetches the records of `ids` in batches, a few queries at a time, each batch's rows compared as soon
// as its answer is back; the first failure in query order ends the comparison.
Status fetch_and_compare(const SalesforceEnv& env, const DbHandle& db, const std::string& connection_id,
                         const std::string& object_name, const DiffContext& ctx, std::vector<std::string> ids,
                         RowWalk& walk) {
    if (ids.empty()) return ok_status();
    std::string select = "Id";
    for (const ComparedField& column : ctx.compared)
        if (column.name != "Id") select += ", " + column.name;
    std::unordered_map<std::string_view, std::size_t> position;
    for (std::size_t i = 0; i < ctx.compared.size(); ++i)
        position.emplace(ctx.compared[i].name, i);
    const std::vector<IdBatch> batches =
        split_id_batches(select, object_name, ids, kDiffIdBatchSize, kDiffQueryMaxEncodedBytes);
    ids = {};
    WindowedRuns<Records> runs(batches.size(), kDiffBatchesInFlight, [&](std::size_t index) {
        return fetch_records(env, db, connection_id, batches[index].soql, ctx, position);
    });
    std::size_t id_end = 0;
    for (std::size_t index = 0; index < batches.size(); ++index) {
        Result<Records> records = runs.take(index);
        if (!records.ok()) return records.error();
        id_end += batches[index].id_count;
        walk.compare_until(id_end, &records.value());
    }
    return ok_status();
}

// The comparison; each row of the file is released once it is compared.
Result<DiffResult> diff_file(const SalesforceEnv& env, const DbHandle& db, const std::string& connection_id,
                             const std::string& object_name, DiffRows& file, const BaseSnapshot* base,
                             const RowSink* sink = nullptr) {
    // The name goes into a URL and into SOQL text.
    if (!is_api_name(object_name))
        return make_app_error_owned(codes::kValidation, "Invalid object name: " + object_name);
    QV_TRY_ASSIGN(DescribeResponse describe, describe_sobject(env, db, connection_id, object_name));
    const FieldTable fields(describe, file.columns());

    DiffContext ctx;
    ctx.base = base;
    ctx.locale = file.date_locale();
    QV_TRY_STATUS(find_id_column(file, fields, ctx));

    DiffResult result;
    result.object_name = object_name;
    result.connection_id = connection_id;
    classify_columns(file, fields, ctx, result);
    result.notices = absent_field_notices(result.absent_fields, describe, file.metadata());
    ctx.required_on_create = required_on_create(fields);

    std::vector<std::string> ids = collect_ids(file, ctx);
    file.select(selected_names(ctx));
    ForeignIds foreign_ids(describe, [&]() -> std::optional<std::vector<SObjectListItem>> {
        auto objects = list_sobjects(env, db, connection_id);
        if (!objects.ok()) return std::nullopt;
        return std::move(objects).value();
    });
    ctx.foreign_ids = &foreign_ids;

    RowWalk walk(ctx, file, result, sink);
    QV_TRY_STATUS(fetch_and_compare(env, db, connection_id, object_name, ctx, std::move(ids), walk));
    walk.compare_until(walk.ids_seen(), nullptr);
    for (std::string& notice : foreign_ids.notices(walk.ids_seen()))
        result.notices.push_back(std::move(notice));
    return result;
}

}  // namespace

Result<DiffResult> diff_against_salesforce(const SalesforceEnv& env, const DbHandle& db,
                                           const std::string& connection_id, const std::string& object_name,
                                           const ImportedFile& file, const BaseSnapshot* base) {
    return diff_file(env, db, connection_id, object_name, *rows_of_imported_file(file), base);
}

Result<DiffResult> diff_against_salesforce(const SalesforceEnv& env, const DbHandle& db,
                                           const std::string& connection_id, const std::string& object_name,
                                           DiffRows& file, const BaseSnapshot* base) {
    return diff_file(env, db, connection_id, object_name, file, base);
}

Result<DiffResult> diff_against_salesforce(const SalesforceEnv& env, const DbHandle& db,
                                           const std::string& connection_id, const std::string& object_name,
                                           ImportedFile&& file, const BaseSnapshot* base) {
    return diff_file(env, db, connection_id, object_name, *rows_of_imported_file(std::move(file)), base);
}

Result<std::string> write_diff_against_salesforce(const SalesforceEnv& env, const DbHandle& db,
                                                  const std::string& connection_id,
                                                  const std::string& object_name, DiffRows& file,
                                                  const BaseSnapshot* base) {
    std::string text;
    text.reserve(4096 + file.size() * 256);
    const RowSink sink = [&text](const DiffRow& row) {
        if (!text.empty()) text += ',';
        append_diff_row(text, row);
    };
    QV_TRY_ASSIGN(DiffResult members, diff_file(env, db, connection_id, object_name, file, base, &sink));
    write_diff_frame(members, text);
    return text;
}

Result<DiffResult> diff_against_salesforce_each(const SalesforceEnv& env, const DbHandle& db,
                                                const std::string& connection_id,
                                                const std::string& object_name, DiffRows& file,
                                                const BaseSnapshot* base,
                                                const std::function<void(const DiffRow&)>& each) {
    return diff_file(env, db, connection_id, object_name, file, base, &each);
}

Result<DiffResult> diff_against_salesforce(const DbHandle& db, const std::string& connection_id,
                                           const std::string& object_name, const ImportedFile& file,
                                           const BaseSnapshot* base) {
    return diff_against_salesforce(default_salesforce_env(), db, connection_id, object_name, file, base);
}

}  // namespace quorvel
