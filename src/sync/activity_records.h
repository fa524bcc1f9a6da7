// Activity records of a push: the texts of the five action columns of a row become a feed post, a note,
// a task, a logged call or an event on that row's record, sent one kind per composite call after the
// creates and updates.
#pragma once

#include "salesforce/records.h"
#include "salesforce/rest_api.h"
#include "sync/sync_records.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

inline constexpr const char* kFeedPostColumn = "[Quorvel] Feed Post";
inline constexpr const char* kNoteColumn = "[Quorvel] Note";
inline constexpr const char* kTaskColumn = "[Quorvel] Task";
inline constexpr const char* kLogCallColumn = "[Quorvel] Log Call";
inline constexpr const char* kEventColumn = "[Quorvel] Event";

// Row number to the record id the row's activities attach to.
using RecordIdByRow = std::map<std::uint64_t, std::string>;

// Writes the records of one object as creates (update false) or updates; composite_write on the push's
// connection, or a test's stand-in.
using CompositeWriter = std::function<CompositeWriteOutcome(const std::string& object_name,
                                                            std::vector<RecordJson> records, bool update)>;

// "WhoId" when the pushed object is exactly "Contact" or "Lead" (people), "WhatId" for any other.
std::string activity_parent_field(const std::string& object_name);

// Each returns nothing when the row has no text in its column or no known record id.
std::optional<RecordJson> build_feed_post(const DiffRow& row, const RecordIdByRow& record_id_by_row);
std::optional<RecordJson> build_note(const DiffRow& row, const RecordIdByRow& record_id_by_row);
std::optional<RecordJson> build_task(const DiffRow& row, const RecordIdByRow& record_id_by_row,
                                     const std::string& parent_field);
std::optional<RecordJson> build_logged_call(const DiffRow& row, const RecordIdByRow& record_id_by_row,
                                            const std::string& parent_field);
// Starts at `now` (Unix seconds, UTC) and lasts an hour; the cell text is only the subject.
std::optional<RecordJson> build_event(const DiffRow& row, const RecordIdByRow& record_id_by_row,
                                      const std::string& parent_field, std::int64_t now);

// "%Y-%m-%dT%H:%M:%SZ" of a Unix time.
std::string format_utc_seconds(std::int64_t unix_seconds);

struct ActivityCounters {
    std::uint64_t feed_posts_created = 0;
    std::uint64_t notes_created = 0;
    std::uint64_t tasks_created = 0;
    std::uint64_t calls_created = 0;
    std::uint64_t events_created = 0;
};

// The action column of an operation word ("task": kTaskColumn); none for another word.
std::optional<std::string> activity_column(const std::string& operation);

// One activity record a push sent and Salesforce accepted, as the ledger keeps it.
struct SentActivity {
    std::uint64_t row_number = 0;
    std::string operation;  // "feed_post", "note", "task", "call", "event"
    std::string parent_id;  // the record it was logged against
    std::string text;       // the cell's text
    std::optional<std::string> id;
    bool confirmed = true;  // false: it went out and its answer was lost (Salesforce may have made it)
};

// Whether an activity of `operation` with `text` on record `parent_id` was made already (or may have
// been): such an activity is not made again.
using ActivityMadeTest =
    std::function<bool(const std::string& operation, const std::string& parent_id, const std::string& text)>;

// Builds and sends the five kinds in the order feed post, note, task, logged call, event over `rows`
// (the rows being pushed, in diff order), one call per kind that has records, leaving out the activities
// `made_before` says were made. Rejected records and records left without a reply append failed results
// carrying their row's number; accepted ones are only counted. `sent`, when given, lists the accepted ones
// and those whose answer was lost (confirmed false), which the ledger keeps so that none is made twice.
ActivityCounters send_activity_records(const std::vector<const DiffRow*>& rows,
                                       const RecordIdByRow& record_id_by_row, const std::string& object_name,
                                       const CompositeWriter& write, const std::function<std::int64_t()>& now,
                                       std::vector<SyncRecordResult>& results,
                                       const ActivityMadeTest& made_before = {},
                                       std::vector<SentActivity>* sent = nullptr);

}  // namespace quorvel
