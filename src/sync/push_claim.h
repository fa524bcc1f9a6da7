// What a push reads of the ledger itself before it writes, rather than trusting the review the page sends
// back: once its 'running' row is in (which holds the file for the push), under one hold of the database
// lock, that no earlier push of the same file is still running (two windows), that the file was not pushed
// since the review, and which new rows the ledger marks now.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "sync/sync_records.h"

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

inline constexpr const char* kPushedSinceReview =
    "This file was pushed since you reviewed it: compare it again";
// The codes of a new row the ledger marks now but the review did not, left out of the push.
inline constexpr const char* kAlreadyInSalesforceCode = "ALREADY_IN_SALESFORCE";
inline constexpr const char* kMayBeInSalesforceCode = "MAY_BE_IN_SALESFORCE";
inline constexpr const char* kFileBeingPushed =
    "This file is being pushed already, in another window: wait for that push to end, then compare it again";

// For run `sync_id`, whose 'running' row is in: the marks the ledger gives the diff's new rows now (by
// their values; earlier pushes of any file). Refuses the push with "VALIDATION_ERROR" (kFileBeingPushed,
// kPushedSinceReview), removing the run's row, when an earlier push of `source_file_path` is still
// running or when the review saw another newest push of the file than the ledger holds now (a review that
// did not read the ledger is not checked so). "DB_ERROR" on failure.
Result<std::vector<LedgerMark>> claim_file_push(const DbHandle& db, const std::string& sync_id,
                                                const DiffResult& diff,
                                                const std::optional<std::string>& source_file_path);

}  // namespace quorvel
