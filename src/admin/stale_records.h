// The stale-records audit: open opportunities past their close date and records untouched for longer
// than an inactivity window, counted per owner in the org, with the five oldest of each set and the
// owners who carry the most; and the result as JSON in both directions.
#pragma once

#include "admin/admin_org.h"
#include "admin/narration.h"
#include "core/app_error.h"
#include "core/json_record.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

inline constexpr std::uint32_t kDefaultInactiveDays = 90;

struct StaleSample {
    std::string name;
    std::int64_t days_stale = 0;
    std::optional<double> amount;
};

struct StaleCategory {
    std::string object_name;
    std::string kind;  // "overdue" or "no_activity"
    std::uint64_t record_count = 0;
    std::optional<double> total_amount;  // Opportunity only
    std::vector<StaleSample> samples;
};

struct StaleOwnerLoad {
    std::string owner_id;
    std::string owner_name;
    std::uint64_t record_count = 0;
    std::optional<double> total_amount;
};

struct StaleRecordsResult {
    std::uint32_t inactive_days = kDefaultInactiveDays;
    std::uint64_t total_flags = 0;
    std::vector<StaleCategory> categories;
    std::vector<StaleOwnerLoad> owners;
    std::vector<std::string> skipped_objects;
};

// Opportunity, Account, Contact.
std::vector<std::string> default_stale_objects();

// Audits `objects` in order over `org`; `today` (the UTC date) dates every sample. A name that is not an
// API name, and an object whose count query the org refuses, is listed once in skipped_objects with no
// query sent for the former; a refused sample or owner-name query leaves samples empty or names as ids.
// Fails only with SESSION_EXPIRED or a failure that got no reply from the org, unchanged.
Result<StaleRecordsResult> analyse_stale_records(const AdminOrg& org, std::chrono::sys_days today,
                                                 std::uint32_t inactive_days,
                                                 const std::vector<std::string>& objects);

// Today's calendar date in UTC.
std::chrono::sys_days utc_today();

// The members in order; read back in object or array form, amounts optional.
const json_record::Shape<StaleRecordsResult>& stale_records_shape();
json_record::Json stale_records_to_json(const StaleRecordsResult& result);

// The narration of a result: the "Nothing looks stale" sentence when no category was flagged.
Narration stale_records_narration(const StaleRecordsResult& result);

}  // namespace quorvel
