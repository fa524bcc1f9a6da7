// The review's word on rows the user set aside: a new row whose create an earlier push of the file sent,
// lost the answer of, and the user then set aside is offered as new again, marked "set aside on {date}"
// so the user sees why it is offered although it may already be in Salesforce.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "sync/push_ledger.h"
#include "sync/sync_records.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quorvel {

// A mark of this kind does not hold its row back.
inline constexpr const char* kSetAsideMark = "set_aside";

// The marks of the new rows of `diff` that no other mark names and whose row number an earlier create of
// the file (`creates`, oldest first) set aside, the newest such create first; `set_aside_at` gives when
// each run was set aside (Unix seconds), by sync id.
std::vector<LedgerMark> set_aside_marks_for(const DiffResult& diff, const std::vector<EarlierCreate>& creates,
                                            const std::map<std::string, std::int64_t>& set_aside_at);

// When each run that was set aside was, by sync id. "DB_ERROR".
Result<std::map<std::string, std::int64_t>> set_aside_times(const DbHandle& db);

// Adds the set-aside marks to diff.ledger_marks, keeping them ordered by row number. "DB_ERROR".
Status add_set_aside_marks(const DbHandle& db, const std::vector<EarlierCreate>& creates, DiffResult& diff);

}  // namespace quorvel
