// The two results of a sync as they travel between back end and front end: the review of an edited file or
// live sheet against Salesforce (DiffResult) and the outcome of a push (SyncResult). The front end sends
// both back unchanged as command arguments, so the member names, their order, their types and the rules
// for absent members are a contract in both directions.
//
// JSON values inside the records (cell values, new_values) are generic nlohmann::json, whose objects keep
// their members in ascending byte order of their names; that is also the order they are written in.
#pragma once

#include "core/app_error.h"
#include "core/json_record.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

enum class RowStatus { New, Modified, Unchanged, Error };

// "new", "modified", "unchanged", "error".
const char* row_status_word(RowStatus status);

struct FieldChange {
    std::string field;
    nlohmann::json old_value;
    nlohmann::json new_value;
};

struct FieldConflict {
    std::string field;
    nlohmann::json base_value;        // the value when the sheet was pulled
    nlohmann::json salesforce_value;  // Salesforce's value now
    nlohmann::json sheet_value;       // the sheet's value now
};

struct DiffRow {
    std::uint64_t row_number = 0;  // the header is row 1, so the first data row is row 2
    std::optional<std::string> label;
    std::optional<std::string> id;  // none for a row that will be created
    RowStatus status = RowStatus::Unchanged;
    std::vector<FieldChange> changes;  // old_value: Salesforce's, new_value: the sheet's
    nlohmann::json new_values = nlohmann::json::object();
    std::optional<std::string> error;
    std::vector<std::string> warnings;
    std::map<std::string, std::string> action_values;
    std::vector<FieldConflict> conflicts;  // three-way reviews only
    std::vector<FieldChange> incoming;     // old_value: the base value, new_value: Salesforce's
    std::vector<FieldChange> settled;      // old_value: the base value, new_value: Salesforce's
};

// What the ledger of earlier pushes knows of a new row: an earlier push of the same file created its
// same row ("created"), or one whose answer was lost may have ("may_exist"). A marked row is left out of a
// push unless the user selects it.
struct LedgerMark {
    std::uint64_t row_number = 0;
    std::string kind;     // "created" or "may_exist"
    std::string message;  // "created by the push of {date} as {Id}", "may already be in Salesforce (...)"
    std::string sync_id;  // the earlier push
    std::int64_t pushed_at = 0;
    std::optional<std::string> record_id;  // the record made, or the one that may be it
    // The row of the same file and row number was edited since that push: a made record's edits are
    // then offered as an update of it.
    bool changed_since = false;
};

struct DiffResult {
    std::string object_name;
    std::string connection_id;  // the connection compared with, and the one a push writes to
    std::uint64_t total_rows = 0;
    std::uint64_t new_count = 0;
    std::uint64_t modified_count = 0;
    std::uint64_t unchanged_count = 0;
    std::uint64_t error_count = 0;
    std::uint64_t warning_count = 0;
    std::uint64_t action_count = 0;
    std::vector<DiffRow> rows;
    std::vector<std::string> skipped_fields;
    std::vector<std::string> compared_fields;
    // The skipped fields that name no field of the object at all (not read-only ones), in column order.
    std::vector<std::string> absent_fields;
    // What the review says of the file as a whole, in the order it was found: columns that are no
    // field of the object, Ids of another object.
    std::vector<std::string> notices;
    std::uint64_t conflict_count = 0;
    std::uint64_t incoming_count = 0;
    std::optional<std::string> base_snapshot;
    // Set by a live-sheet review that had no base to compare with ("no_base", "other_source"): every
    // difference from Salesforce then counts as the user's edit, others' changes since included, so a
    // push refuses it until the user confirmed that case (two_way_confirmed, set by the front end).
    std::optional<std::string> two_way_reason;
    bool two_way_confirmed = false;
    std::vector<LedgerMark> ledger_marks;
    // The newest push of the reviewed file when the review read the ledger ("" when there was none); none
    // when the review did not read it. A push of the file made after the review refuses it.
    std::optional<std::string> reviewed_after_push;
    // The org the file was exported from and the org it was compared with (organization ids; none when
    // not known). When both are known and differ, a push refuses the review until the user chose to
    // write to the compared org all the same (other_org_confirmed, set by the front end).
    std::optional<std::string> file_org_id;
    std::optional<std::string> compared_org_id;
    bool other_org_confirmed = false;
};

// Whether the review compared a file with another org than the one it was exported from.
inline bool compared_with_other_org(const DiffResult& diff) {
    return diff.file_org_id && diff.compared_org_id && *diff.file_org_id != *diff.compared_org_id;
}

struct SyncRecordResult {
    std::uint64_t row_number = 0;
    std::string operation;  // "insert", "update", "feed_post", "note", "task", "call", "event"
    std::optional<std::string> id;
    bool success = false;
    std::optional<std::string> error_message;
    std::optional<std::string> error_code;
};

// The error of a new row that holds no value a new record can take, in the review and in a push.
inline constexpr const char* kNothingToCreate = "Nothing in this row can be set on a new record";

// A failed outcome: no id, the given message and code.
SyncRecordResult failed_record_result(std::uint64_t row_number, std::string operation, std::string message,
                                      std::optional<std::string> code);

// A record of a write that got no result of its own: refused with its chunk (the chunk's failure, its
// message after `prefix`), or, with no failure, past the end of a short reply list.
SyncRecordResult unanswered_record_result(std::uint64_t row_number, std::string operation,
                                          const std::optional<AppError>& refusal,
                                          std::string_view prefix = {});

struct SyncResult {
    std::string sync_id;
    std::string object_name;
    std::uint64_t total_attempted = 0;
    std::uint64_t success_count = 0;
    std::uint64_t failure_count = 0;
    std::uint64_t inserted_count = 0;
    std::uint64_t updated_count = 0;
    std::uint64_t feed_posts_created = 0;
    std::uint64_t notes_created = 0;
    std::uint64_t tasks_created = 0;
    std::uint64_t calls_created = 0;
    std::uint64_t events_created = 0;
    std::vector<SyncRecordResult> results;  // sorted by row number
    std::int64_t started_at = 0;            // Unix seconds (UTC)
    std::int64_t completed_at = 0;
    // The connection the push wrote to (the diff's own). May be left off the end when read back.
    std::string connection_id;
    // Set when the writes were made but the run's history could not be saved; none otherwise. May be left
    // off the end when read back.
    std::optional<std::string> history_error;
};

// ---- Writing: compact JSON, members in declaration order --------------------------------------------

json_record::Json diff_result_to_json(const DiffResult& diff);
// The same text as diff_result_to_json(diff).dump(), written row by row without the whole tree; text that
// is not UTF-8 throws as nlohmann's strict writer does.
std::string write_diff_result(const DiffResult& diff);
// The text of one row as write_diff_result writes it, appended to `out`.
void append_diff_row(std::string& out, const DiffRow& row);
// Puts the members of `diff` other than its rows around `rows_text` (the rows' texts as append_diff_row
// writes them, separated by commas), so that it becomes write_diff_result's text of `diff` with those rows.
void write_diff_frame(const DiffResult& diff, std::string& rows_text);
json_record::Json sync_result_to_json(const SyncResult& result);
std::string serialize_diff_result(const DiffResult& diff);
std::string serialize_sync_result(const SyncResult& result);

// ---- Reading: object or array form; the refusal text, or nullopt when it read -----------------------

std::optional<std::string> read_diff_result(const json_record::Json& value, DiffResult& out);
std::optional<std::string> read_sync_result(const json_record::Json& value, SyncResult& out);

}  // namespace quorvel
