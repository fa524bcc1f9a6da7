// The review of an edited file as the Update CRM screen gets it: the comparison with the org, with what
// the ledger of earlier pushes knows of its new rows (ledger_marks.h). A row that an earlier push of this
// file created and that the user edited since is compared again as a row of that record, three ways (what
// was sent, the file now, Salesforce now), so that the edits are offered as an update of it and whatever
// the org changed on save is left alone.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "import/dates.h"
#include "salesforce/client.h"
#include "sync/diff_rows.h"
#include "sync/sync_records.h"

#include <string>

namespace quorvel {

// The review's notice when the file was exported from another org than the compared one.
inline constexpr const char* kOtherOrgNotice =
    "This file was exported from another Salesforce org than the one it is compared with: its record Ids "
    "may name other records here. Choose the file's own org, or apply to this one only on purpose.";

struct ReviewedFile {
    std::string connection_id;
    std::string object_name;
    std::string file_path;  // where the ledger knows the file by; read again for the edited created rows
    DateLocale locale = DateLocale::Iso;
};

// The marked review as write_diff_result's text, each row written as soon as it is compared.
Result<std::string> write_marked_review(const SalesforceEnv& env, const DbHandle& db,
                                        const ReviewedFile& what, DiffRows& file);
// The same as a record.
Result<DiffResult> marked_review(const SalesforceEnv& env, const DbHandle& db, const ReviewedFile& what,
                                 DiffRows& file);

}  // namespace quorvel
