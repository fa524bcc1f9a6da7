// The write of a bulk fix: only ids a preview listed, each chunk of 200 re-checked against its preview's
// condition just before it is written, the chunks one at a time as a run of the sync history, and a
// summary that counts as written only what Salesforce confirmed.
#pragma once

#include "admin/admin_org.h"
#include "admin/fix_previews.h"
#include "core/app_error.h"
#include "core/clock.h"
#include "core/db_handle.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvel {

// The failure of a listed record that no longer matches its preview.
inline constexpr const char* kChangedSincePreview = "changed since the preview - not written";

struct FixWrite {
    std::string connection_id;
    std::string object_name;
    std::vector<std::string> record_ids;  // in order, repeats kept
    FixPurpose purpose = FixPurpose::FieldUpdate;
    // The write record for one id: {"Id": id, <field>: <value>}.
    std::function<RecordJson(const std::string& id)> record;
};

struct FixWriteDeps {
    std::function<std::int64_t()> now = now_unix_seconds;
    std::function<std::string()> new_id = new_uuid_v4;
};

// Writes `write` over `org`. No ids answer zeros without any call. "VALIDATION_ERROR" with nothing sent
// when the object name is not an API name or an id was listed by no preview; "DB_ERROR" with nothing
// sent when the history run cannot be opened. A re-check, a chunk or its history rows failing stops the
// run: the summary then counts the records not confirmed as failed and its first error says how many
// and why (not_confirmed_summary), naming those whose chunk went out without an answer as ones Salesforce
// may have written (their history rows carry kNotConfirmedCode). The run is closed 'success', 'partial'
// or 'failed' with one row per record.
Result<WriteSummary> apply_previewed_write(const AdminOrg& org, const DbHandle& db,
                                           const FixPreviewStore& previews, const FixWrite& write,
                                           const FixWriteDeps& deps = {});

}  // namespace quorvel
