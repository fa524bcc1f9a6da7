// The tables of the review and push records, which their writers and readers walk.
#include "sync/sync_records.h"

#include "core/json_read.h"
#include "salesforce/rest_api.h"

#include <simdjson.h>

#include <array>
#include <string_view>
#include <utility>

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

// ---- Reading a status: its word, or a map of the word to null --------------------------------------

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

struct StatusCodec {
    static std::optional<std::string> read(const Json& value, RowStatus& target) {
        return read_row_status(value, target);
    }
    static Json write(RowStatus status) { return Json(row_status_word(status)); }
};

// ---- The records' tables -------------------------------------------------------------------------

const jr::Shape<FieldChange>& change_shape() {
    static const jr::Shape<FieldChange> shape{"FieldChange",
                                              {
                                                  jr::member("field", &FieldChange::field),
                                                  jr::member("old_value", &FieldChange::old_value),
                                                  jr::member("new_value", &FieldChange::new_value),
                                              }};
    return shape;
}
using Changes = jr::ListCodec<jr::RecordCodec<FieldChange, change_shape>>;

const jr::Shape<FieldConflict>& conflict_shape() {
    static const jr::Shape<FieldConflict> shape{
        "FieldConflict",
        {
            jr::member("field", &FieldConflict::field),
            jr::member("base_value", &FieldConflict::base_value),
            jr::member("salesforce_value", &FieldConflict::salesforce_value),
            jr::member("sheet_value", &FieldConflict::sheet_value),
        }};
    return shape;
}

const jr::Shape<DiffRow>& row_shape() {
    using Conflicts = jr::ListCodec<jr::RecordCodec<FieldConflict, conflict_shape>>;
    static const jr::Shape<DiffRow> shape{
        "DiffRow",
        {
            jr::member("row_number", &DiffRow::row_number),
            jr::member("label", &DiffRow::label, Absence::Optional),
            jr::member("id", &DiffRow::id, Absence::Optional),
            jr::member<StatusCodec>("status", &DiffRow::status),
            jr::member<Changes>("changes", &DiffRow::changes),
            jr::member<jr::ObjectCodec>("new_values", &DiffRow::new_values),
            jr::member("error", &DiffRow::error, Absence::Optional),
            jr::member("warnings", &DiffRow::warnings),
            jr::member("action_values", &DiffRow::action_values),
            jr::member<Conflicts>("conflicts", &DiffRow::conflicts, Absence::Defaulted),
            jr::member<Changes>("incoming", &DiffRow::incoming, Absence::Defaulted),
            jr::member<Changes>("settled", &DiffRow::settled, Absence::Defaulted),
        }};
    return shape;
}

const jr::Shape<LedgerMark>& ledger_mark_shape() {
    static const jr::Shape<LedgerMark> shape{
        "LedgerMark",
        {
            jr::member("row_number", &LedgerMark::row_number),
            jr::member("kind", &LedgerMark::kind),
            jr::member("message", &LedgerMark::message),
            jr::member("sync_id", &LedgerMark::sync_id),
            jr::member("pushed_at", &LedgerMark::pushed_at),
            jr::member("record_id", &LedgerMark::record_id, Absence::Optional),
            jr::member("changed_since", &LedgerMark::changed_since, Absence::Defaulted),
        }};
    return shape;
}

const jr::Shape<DiffResult>& diff_shape() {
    using Rows = jr::ListCodec<jr::RecordCodec<DiffRow, row_shape>>;
    using Marks = jr::ListCodec<jr::RecordCodec<LedgerMark, ledger_mark_shape>>;
    static const jr::Shape<DiffResult> shape{
        "DiffResult",
        {
            jr::member("object_name", &DiffResult::object_name),
            jr::member("connection_id", &DiffResult::connection_id),
            jr::member("total_rows", &DiffResult::total_rows),
            jr::member("new_count", &DiffResult::new_count),
            jr::member("modified_count", &DiffResult::modified_count),
            jr::member("unchanged_count", &DiffResult::unchanged_count),
            jr::member("error_count", &DiffResult::error_count),
            jr::member("warning_count", &DiffResult::warning_count),
            jr::member("action_count", &DiffResult::action_count),
            jr::member<Rows>("rows", &DiffResult::rows),
            jr::member("skipped_fields", &DiffResult::skipped_fields),
            jr::member("compared_fields", &DiffResult::compared_fields),
            jr::member("absent_fields", &DiffResult::absent_fields, Absence::Defaulted),
            jr::member("notices", &DiffResult::notices, Absence::Defaulted),
            jr::member("conflict_count", &DiffResult::conflict_count, Absence::Defaulted),
            jr::member("incoming_count", &DiffResult::incoming_count, Absence::Defaulted),
            jr::member("base_snapshot", &DiffResult::base_snapshot, Absence::Defaulted),
            jr::member("two_way_reason", &DiffResult::two_way_reason, Absence::Defaulted),
            jr::member("two_way_confirmed", &DiffResult::two_way_confirmed, Absence::Defaulted),
            jr::member<Marks>("ledger_marks", &DiffResult::ledger_marks, Absence::Defaulted),
            jr::member("reviewed_after_push", &DiffResult::reviewed_after_push, Absence::Defaulted),
            jr::member("file_org_id", &DiffResult::file_org_id, Absence::Defaulted),
            jr::member("compared_org_id", &DiffResult::compared_org_id, Absence::Defaulted),
            jr::member("other_org_confirmed", &DiffResult::other_org_confirmed, Absence::Defaulted),
        }};
    return shape;
}

const jr::Shape<SyncRecordResult>& record_result_shape() {
    static const jr::Shape<SyncRecordResult> shape{
        "SyncRecordResult",
        {
            jr::member("row_number", &SyncRecordResult::row_number),
            jr::member("operation", &SyncRecordResult::operation),
            jr::member("id", &SyncRecordResult::id, Absence::Optional),
            jr::member("success", &SyncRecordResult::success),
            jr::member("error_message", &SyncRecordResult::error_message, Absence::Optional),
            jr::member("error_code", &SyncRecordResult::error_code, Absence::Optional),
        }};
    return shape;
}

const jr::Shape<SyncResult>& sync_shape() {
    using Results = jr::ListCodec<jr::RecordCodec<SyncRecordResult, record_result_shape>>;
    static const jr::Shape<SyncResult> shape{
        "SyncResult",
        {
            jr::member("sync_id", &SyncResult::sync_id),
            jr::member("object_name", &SyncResult::object_name),
            jr::member("total_attempted", &SyncResult::total_attempted),
            jr::member("success_count", &SyncResult::success_count),
            jr::member("failure_count", &SyncResult::failure_count),
            jr::member("inserted_count", &SyncResult::inserted_count),
            jr::member("updated_count", &SyncResult::updated_count),
            jr::member("feed_posts_created", &SyncResult::feed_posts_created),
            jr::member("notes_created", &SyncResult::notes_created),
            jr::member("tasks_created", &SyncResult::tasks_created),
            jr::member("calls_created", &SyncResult::calls_created),
            jr::member("events_created", &SyncResult::events_created),
            jr::member<Results>("results", &SyncResult::results),
            jr::member("started_at", &SyncResult::started_at),
            jr::member("completed_at", &SyncResult::completed_at),
            jr::member("connection_id", &SyncResult::connection_id, Absence::Defaulted),
            jr::member("history_error", &SyncResult::history_error, Absence::Defaulted),
        }};
    return shape;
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

SyncRecordResult unanswered_record_result(std::uint64_t row_number, std::string operation,
                                          const std::optional<AppError>& refusal, std::string_view prefix) {
    if (refusal)
        return failed_record_result(row_number, std::move(operation), std::string(prefix) + refusal->message,
                                    refusal->code);
    return failed_record_result(row_number, std::move(operation), kNoResultForRecord, std::nullopt);
}

const char* row_status_word(RowStatus status) {
    for (const auto& [candidate, word] : kStatusWords) {
        if (candidate == status) return word;
    }
    return "error";
}

Json diff_result_to_json(const DiffResult& diff) {
    return jr::write_record(diff, diff_shape());
}

namespace {

// A text as the record writer writes it (valid UTF-8 whatever it holds).
void append_text(std::string& out, const std::string& text) {
    if (simdjson::validate_utf8(text.data(), text.size()))
        jr::append_json_string(out, text);
    else
        out += jr::to_compact_text(jr::Json(text));
}

void append_optional_text(std::string& out, const std::optional<std::string>& text) {
    if (text)
        append_text(out, *text);
    else
        out += "null";
}

void append_value(std::string& out, const nlohmann::json& value) {
    if (value.is_string())
        append_text(out, value.get_ref<const std::string&>());
    else
        out += jr::to_compact_text(value);
}

void append_changes(std::string& out, const char* name, const std::vector<FieldChange>& changes) {
    out += name;
    out += '[';
    for (std::size_t i = 0; i < changes.size(); ++i) {
        out += i == 0 ? "{\"field\":" : ",{\"field\":";
        append_text(out, changes[i].field);
        out += ",\"old_value\":";
        append_value(out, changes[i].old_value);
        out += ",\"new_value\":";
        append_value(out, changes[i].new_value);
        out += '}';
    }
    out += ']';
}

}  // namespace

// The text write_record(row, row_shape()) gives, written without its tree: a review is mostly rows
// without a change, and building an object per row cost more than the comparison.
void append_diff_row(std::string& out, const DiffRow& row) {
    out += "{\"row_number\":";
    out += std::to_string(row.row_number);
    out += ",\"label\":";
    append_optional_text(out, row.label);
    out += ",\"id\":";
    append_optional_text(out, row.id);
    out += ",\"status\":\"";
    out += row_status_word(row.status);
    out += '"';
    append_changes(out, ",\"changes\":", row.changes);
    out += ",\"new_values\":";
    out += row.new_values.is_object() ? jr::to_compact_text(row.new_values) : "{}";
    out += ",\"error\":";
    append_optional_text(out, row.error);
    out += ",\"warnings\":[";
    for (std::size_t i = 0; i < row.warnings.size(); ++i) {
        if (i > 0) out += ',';
        append_text(out, row.warnings[i]);
    }
    out += "],\"action_values\":{";
    bool first = true;
    for (const auto& [name, text] : row.action_values) {
        if (!std::exchange(first, false)) out += ',';
        append_text(out, name);
        out += ':';
        append_text(out, text);
    }
    out += "},\"conflicts\":[";
    for (std::size_t i = 0; i < row.conflicts.size(); ++i) {
        const FieldConflict& conflict = row.conflicts[i];
        out += i == 0 ? "{\"field\":" : ",{\"field\":";
        append_text(out, conflict.field);
        out += ",\"base_value\":";
        append_value(out, conflict.base_value);
        out += ",\"salesforce_value\":";
        append_value(out, conflict.salesforce_value);
        out += ",\"sheet_value\":";
        append_value(out, conflict.sheet_value);
        out += '}';
    }
    out += ']';
    append_changes(out, ",\"incoming\":", row.incoming);
    append_changes(out, ",\"settled\":", row.settled);
    out += '}';
}

void write_diff_frame(const DiffResult& diff, std::string& rows_text) {
    // The rows are written one at a time into the text of the other members, so no tree of the whole
    // review is built. Inside a JSON string every quote is escaped, so the first `,"rows":[]` is the key.
    DiffResult members;
    members.object_name = diff.object_name;
    members.connection_id = diff.connection_id;
    members.total_rows = diff.total_rows;
    members.new_count = diff.new_count;
    members.modified_count = diff.modified_count;
    members.unchanged_count = diff.unchanged_count;
    members.error_count = diff.error_count;
    members.warning_count = diff.warning_count;
    members.action_count = diff.action_count;
    members.skipped_fields = diff.skipped_fields;
    members.compared_fields = diff.compared_fields;
    members.absent_fields = diff.absent_fields;
    members.notices = diff.notices;
    members.conflict_count = diff.conflict_count;
    members.incoming_count = diff.incoming_count;
    members.base_snapshot = diff.base_snapshot;
    members.two_way_reason = diff.two_way_reason;
    members.two_way_confirmed = diff.two_way_confirmed;
    members.ledger_marks = diff.ledger_marks;
    members.reviewed_after_push = diff.reviewed_after_push;
    members.file_org_id = diff.file_org_id;
    members.compared_org_id = diff.compared_org_id;
    members.other_org_confirmed = diff.other_org_confirmed;
    const std::string frame = jr::to_compact_text(jr::write_record(members, diff_shape()));
    constexpr std::string_view kRows = ",\"rows\":[]";
    const auto at = frame.find(kRows);
    rows_text.insert(0, frame, 0, at + kRows.size() - 1);
    rows_text.append(frame, at + kRows.size() - 1);
}

std::string write_diff_result(const DiffResult& diff) {
    std::string out;
    // Room for the members around the rows, so that putting them in place moves the rows only once.
    out.reserve(4096 + diff.rows.size() * 256);
    for (std::size_t i = 0; i < diff.rows.size(); ++i) {
        if (i > 0) out += ',';
        append_diff_row(out, diff.rows[i]);
    }
    write_diff_frame(diff, out);
    return out;
}

Json sync_result_to_json(const SyncResult& result) {
    return jr::write_record(result, sync_shape());
}

std::string serialize_diff_result(const DiffResult& diff) {
    return jr::to_compact_text(diff_result_to_json(diff));
}

std::string serialize_sync_result(const SyncResult& result) {
    return jr::to_compact_text(sync_result_to_json(result));
}

std::optional<std::string> read_diff_result(const Json& value, DiffResult& out) {
    return jr::read_record(value, diff_shape(), out);
}

std::optional<std::string> read_sync_result(const Json& value, SyncResult& out) {
    return jr::read_record(value, sync_shape(), out);
}

}  // namespace quorvel
