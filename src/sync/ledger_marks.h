// What the ledger of earlier pushes tells the review of a file: each new row whose same row (the same
// values) an earlier push of that file created, or may have created while its answer was lost, is
// marked, so that the user sees it and it is pushed again only when selected.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "sync/push_ledger.h"
#include "sync/sync_records.h"

#include <string>
#include <vector>

namespace quorvel {

// The marks of the new rows of `diff` by the creates earlier pushes of its file sent (oldest first, as
// earlier_creates_of_file gives them). Each earlier create marks one row at most: one of the same row
// number first, then any row with the same values; a create made wins over one not confirmed. Creates
// not made, refused or set aside mark nothing.
std::vector<LedgerMark> ledger_marks_for(const DiffResult& diff, const std::vector<EarlierCreate>& creates);

// Sets diff.ledger_marks from the ledger of the pushes of `source_file_path`. "DB_ERROR" on failure.
Status apply_ledger_marks(const DbHandle& db, const std::string& source_file_path, DiffResult& diff);

// "YYYY-MM-DD HH:MM UTC" of a Unix time, as the marks name a push.
std::string push_date_text(std::int64_t unix_seconds);

}  // namespace quorvel
