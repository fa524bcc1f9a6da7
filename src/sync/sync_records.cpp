// Writers and readers of the review and push records.
#include "sync/sync_records.h"

#include "core/json_read.h"

#include <array>
#include <string_view>

namespace quorvel {

namespace jr = json_record;
using jr::Absence;
using jr::Json;

namespace {

constexpr std::array<std::pair<RowStatus, const char*>, 4> kStatusWords = {{
    {RowStatus::New, "new"},
    {RowStatus::Modified, "modified"},
    {RowStatus::Unchanged, "unchanged"},
    {RowStatus::Error, "error"},
}};

// ---- Writing -------------------------------------------------------------------------------------

Json optional_text_json(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

Json text_list_json(const std::vector<std::string>& texts) {
    Json out = Json::array();
    for (const auto& text : texts)
        out.push_back(text);
    return out;
}

Json change_json(const FieldChange& change) {
    Json out = Json::object();
    out["field"] = change.field;
    out["old_value"] = jr::from_generic(change.old_value);
    out["new_value"] = jr::from_generic(change.new_value);
    return out;
}

Json change_list_json(const std::vector<FieldChange>& changes) {
    Json out = Json::array();
    for (const auto& change : changes)
        out.push_back(change_json(change));
    return out;
}

Json conflict_json(const FieldConflict& conflict) {
    Json out = Json::object();
    out["field"] = conflict.field;
    out["base_value"] = jr::from_generic(conflict.base_value);
    out["salesforce_value"] = jr::from_generic(conflict.salesforce_value);
    out["sheet_value"] = jr::from_generic(conflict.sheet_value);
    return out;
}

Json row_json(const DiffRow& row) {
    Json out = Json::object();
    out["row_number"] = row.row_number;
    out["label"] = optional_text_json(row.label);
    out["id"] = optional_text_json(row.id);
    out["status"] = row_status_word(row.status);
    out["changes"] = change_list_json(row.changes);
    out["new_values"] = row.new_values.is_object() ? jr::from_generic(row.new_values) : Json::object();
    out["error"] = optional_text_json(row.error);
    out["warnings"] = text_list_json(row.warnings);
    Json actions = Json::object();
    for (const auto& [name, text] : row.action_values)
        actions[name] = text;
    out["action_values"] = std::move(actions);
    Json conflicts = Json::array();
    for (const auto& conflict : row.conflicts)
        conflicts.push_back(conflict_json(conflict));
    out["conflicts"] = std::move(conflicts);
    out["incoming"] = change_list_json(row.incoming);
    out["settled"] = change_list_json(row.settled);
    return out;
}

Json record_result_json(const SyncRecordResult& result) {
    Json out = Json::object();
    out["row_number"] = result.row_number;
    out["operation"] = result.operation;
    out["id"] = optional_text_json(result.id);
    out["success"] = result.success;
    out["error_message"] = optional_text_json(result.error_message);
    out["error_code"] = optional_text_json(result.error_code);
    return out;
}

// ---- Reading -------------------------------------------------------------------------------------

std::optional<std::string> read_row_status(const Json& value, RowStatus& out) {
    auto from_word = [&out](const std::string& word) -> std::optional<std::string> {
        for (const auto& [status, text] : kStatusWords) {
            if (word == text) {
                out = status;
                return std::nullopt;
            }
        }
        return "unknown variant `" + word + "`, expected one of `new`, `modified`, `unchanged`, `error`";
    };
    if (value.is_string()) return from_word(value.get<std::string>());
    if (value.is_object()) {
        if (value.size() != 1) return json_read::invalid_value(value, "map with a single key");
        auto member = value.begin();
        if (auto failure = from_word(member.key())) return failure;
        if (!member.value().is_null()) return json_read::invalid_type(member.value(), "unit");
        return std::nullopt;
    }
    return json_read::invalid_type(value, "string or map");
}

jr::ValueReader status_reader(RowStatus& target) {
    return [&target](const Json& value) { return read_row_status(value, target); };
}

std::optional<std::string> read_change(const Json& value, FieldChange& out) {
    return jr::read_record(value, "FieldChange",
                           {{"field", jr::text(out.field)},
                            {"old_value", jr::any_value(out.old_value)},
                            {"new_value", jr::any_value(out.new_value)}});
}

jr::ValueReader change_list(std::vector<FieldChange>& target) {
    return jr::list<FieldChange>(target, read_change);
}

std::optional<std::string> read_conflict(const Json& value, FieldConflict& out) {
    return jr::read_record(value, "FieldConflict",
                           {{"field", jr::text(out.field)},
                            {"base_value", jr::any_value(out.base_value)},
                            {"salesforce_value", jr::any_value(out.salesforce_value)},
                            {"sheet_value", jr::any_value(out.sheet_value)}});
}

std::optional<std::string> read_row(const Json& value, DiffRow& out) {
    return jr::read_record(
        value, "DiffRow",
        {{"row_number", jr::unsigned64(out.row_number)},
         {"label", jr::optional_text(out.label), Absence::Optional},
         {"id", jr::optional_text(out.id), Absence::Optional},
         {"status", status_reader(out.status)},
         {"changes", change_list(out.changes)},
         {"new_values", jr::any_object(out.new_values)},
         {"error", jr::optional_text(out.error), Absence::Optional},
         {"warnings", jr::text_list(out.warnings)},
         {"action_values", jr::text_map(out.action_values)},
         {"conflicts", jr::list<FieldConflict>(out.conflicts, read_conflict), Absence::Defaulted},
         {"incoming", change_list(out.incoming), Absence::Defaulted},
         {"settled", change_list(out.settled), Absence::Defaulted}});
}

std::optional<std::string> read_record_result(const Json& value, SyncRecordResult& out) {
    return jr::read_record(value, "SyncRecordResult",
                           {{"row_number", jr::unsigned64(out.row_number)},
                            {"operation", jr::text(out.operation)},
                            {"id", jr::optional_text(out.id), Absence::Optional},
                            {"success", jr::boolean(out.success)},
                            {"error_message", jr::optional_text(out.error_message), Absence::Optional},
                            {"error_code", jr::optional_text(out.error_code), Absence::Optional}});
}

}  // namespace

SyncRecordResult failed_record_result(std::uint64_t row_number, std::string operation, std::string message,
                                      std::optional<std::string> code) {
    SyncRecordResult result;
    result.row_number = row_number;
    result.operation = std::move(operation);
    result.success = false;
    result.error_message = std::move(message);
    result.error_code = std::move(code);
    return result;
}

const char* row_status_word(RowStatus status) {
    for (const auto& [candidate, word] : kStatusWords) {
        if (candidate == status) return word;
    }
    return "error";
}

namespace {

// The members before "rows" and after it, so the rows can be written one by one between them.
std::pair<Json, Json> diff_result_ends(const DiffResult& diff) {
    Json head = Json::object();
    head["object_name"] = diff.object_name;
    head["connection_id"] = diff.connection_id;
    head["total_rows"] = diff.total_rows;
    head["new_count"] = diff.new_count;
    head["modified_count"] = diff.modified_count;
    head["unchanged_count"] = diff.unchanged_count;
    head["error_count"] = diff.error_count;
    head["warning_count"] = diff.warning_count;
    head["action_count"] = diff.action_count;
    Json tail = Json::object();
    tail["skipped_fields"] = text_list_json(diff.skipped_fields);
    tail["compared_fields"] = text_list_json(diff.compared_fields);
    tail["conflict_count"] = diff.conflict_count;
    tail["incoming_count"] = diff.incoming_count;
    tail["base_snapshot"] = optional_text_json(diff.base_snapshot);
    return {std::move(head), std::move(tail)};
}

}  // namespace

Json diff_result_to_json(const DiffResult& diff) {
    auto [out, tail] = diff_result_ends(diff);
    Json rows = Json::array();
    for (const auto& row : diff.rows)
        rows.push_back(row_json(row));
    out["rows"] = std::move(rows);
    for (auto& [name, value] : tail.items())
        out[name] = std::move(value);
    return out;
}

std::string write_diff_result(const DiffResult& diff) {
    auto [head, tail] = diff_result_ends(diff);
    std::string out = head.dump();
    out.pop_back();
    out += ",\"rows\":[";
    for (std::size_t i = 0; i < diff.rows.size(); ++i) {
        if (i > 0) out += ',';
        out += row_json(diff.rows[i]).dump();
    }
    out += "],";
    out.append(tail.dump(), 1);
    return out;
}

Json sync_result_to_json(const SyncResult& result) {
    Json out = Json::object();
    out["sync_id"] = result.sync_id;
    out["object_name"] = result.object_name;
    out["total_attempted"] = result.total_attempted;
    out["success_count"] = result.success_count;
    out["failure_count"] = result.failure_count;
    out["inserted_count"] = result.inserted_count;
    out["updated_count"] = result.updated_count;
    out["feed_posts_created"] = result.feed_posts_created;
    out["notes_created"] = result.notes_created;
    out["tasks_created"] = result.tasks_created;
    out["calls_created"] = result.calls_created;
    out["events_created"] = result.events_created;
    Json results = Json::array();
    for (const auto& entry : result.results)
        results.push_back(record_result_json(entry));
    out["results"] = std::move(results);
    out["started_at"] = result.started_at;
    out["completed_at"] = result.completed_at;
    out["connection_id"] = result.connection_id;
    out["history_error"] = optional_text_json(result.history_error);
    return out;
}

std::string serialize_diff_result(const DiffResult& diff) {
    return jr::to_compact_text(diff_result_to_json(diff));
}

std::string serialize_sync_result(const SyncResult& result) {
    return jr::to_compact_text(sync_result_to_json(result));
}

std::optional<std::string> read_diff_result(const Json& value, DiffResult& out) {
    DiffResult read;
    auto failure =
        jr::read_record(value, "DiffResult",
                        {{"object_name", jr::text(read.object_name)},
                         {"connection_id", jr::text(read.connection_id)},
                         {"total_rows", jr::unsigned64(read.total_rows)},
                         {"new_count", jr::unsigned64(read.new_count)},
                         {"modified_count", jr::unsigned64(read.modified_count)},
                         {"unchanged_count", jr::unsigned64(read.unchanged_count)},
                         {"error_count", jr::unsigned64(read.error_count)},
                         {"warning_count", jr::unsigned64(read.warning_count)},
                         {"action_count", jr::unsigned64(read.action_count)},
                         {"rows", jr::list<DiffRow>(read.rows, read_row)},
                         {"skipped_fields", jr::text_list(read.skipped_fields)},
                         {"compared_fields", jr::text_list(read.compared_fields)},
                         {"conflict_count", jr::unsigned64(read.conflict_count), Absence::Defaulted},
                         {"incoming_count", jr::unsigned64(read.incoming_count), Absence::Defaulted},
                         {"base_snapshot", jr::optional_text(read.base_snapshot), Absence::Defaulted}});
    if (failure) return failure;
    out = std::move(read);
    return std::nullopt;
}

std::optional<std::string> read_sync_result(const Json& value, SyncResult& out) {
    SyncResult read;
    auto failure =
        jr::read_record(value, "SyncResult",
                        {{"sync_id", jr::text(read.sync_id)},
                         {"object_name", jr::text(read.object_name)},
                         {"total_attempted", jr::unsigned64(read.total_attempted)},
                         {"success_count", jr::unsigned64(read.success_count)},
                         {"failure_count", jr::unsigned64(read.failure_count)},
                         {"inserted_count", jr::unsigned64(read.inserted_count)},
                         {"updated_count", jr::unsigned64(read.updated_count)},
                         {"feed_posts_created", jr::unsigned64(read.feed_posts_created)},
                         {"notes_created", jr::unsigned64(read.notes_created)},
                         {"tasks_created", jr::unsigned64(read.tasks_created)},
                         {"calls_created", jr::unsigned64(read.calls_created)},
                         {"events_created", jr::unsigned64(read.events_created)},
                         {"results", jr::list<SyncRecordResult>(read.results, read_record_result)},
                         {"started_at", jr::signed64(read.started_at)},
                         {"completed_at", jr::signed64(read.completed_at)},
                         {"connection_id", jr::text(read.connection_id), Absence::Defaulted},
                         {"history_error", jr::optional_text(read.history_error), Absence::Defaulted}});
    if (failure) return failure;
    out = std::move(read);
    return std::nullopt;
}

}  // namespace quorvel
