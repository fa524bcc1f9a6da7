// Writes whose outcome Salesforce never told: a record whose request went out and got no usable answer
// (CompositeWriteOutcome::unconfirmed) is "not confirmed", and so said alike by a push and by a bulk fix.
// Before such a record counts either way the org is asked: an update is read back, a create is looked
// for by the values sent, so that no row is written twice on a guess.
#pragma once

#include "core/app_error.h"
#include "salesforce/records.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// A record Salesforce may have written without saying so.
inline constexpr const char* kNotConfirmedCode = "NOT_CONFIRMED";
// A create not sent again: Salesforce already holds a record with its values, made since an earlier push
// whose answer was lost. The result carries that record's id.
inline constexpr const char* kAlreadyInSalesforceCode = "ALREADY_IN_SALESFORCE";
// A create held back: an earlier push may have made it, and the org could not be asked.
inline constexpr const char* kNotCheckedCode = "NOT_CHECKED";

// How far Salesforce's clock may be behind this machine's when records created since a time are looked for.
inline constexpr std::int64_t kCreatedClockMargin = 600;

// "not confirmed by Salesforce: {reason}", followed by " - it may have written this record" when the
// request went out.
std::string not_confirmed_text(const std::string& reason, bool may_be_written);

// "{n} record(s) was/were not confirmed by Salesforce: {reason}", followed by " - it may have written
// them" (or "it", or "{m} of them") when `may_be_written` of them went out without an answer.
std::string not_confirmed_summary(std::size_t n, const std::string& reason, std::size_t may_be_written);

// Runs one SOQL query on the org written to.
using SoqlRunner = std::function<Result<SoqlResult>(const std::string& soql)>;

// Whether each record sent as an update ({"Id": ..., field: value, ...}) now holds every value sent. Fails
// with the query's error, or "VALIDATION_ERROR" when an id or a field name cannot go into a query.
Result<std::vector<bool>> read_back_updates(const SoqlRunner& soql, const std::string& object_name,
                                            const std::vector<RecordJson>& sent);

// What the org holds of records sent as creates: for each, the id of a record created at `since` (Unix
// seconds) or later that holds every value sent, each found record given to one create at most. `complete`
// is false when the org holds more records created since then than were looked at, so that a create
// without a match may still have been made.
struct CreatedMatches {
    std::vector<std::optional<std::string>> ids;
    bool complete = true;
};
Result<CreatedMatches> find_created(const SoqlRunner& soql, const std::string& object_name,
                                    const std::vector<RecordJson>& sent, std::int64_t since);

// True when a value sent and the value the org holds are the same: null and the empty text alike, numbers
// to 15 significant digits, date-times in any ISO spelling of one instant, everything else exactly.
bool sent_value_held(const RecordJson& sent, const RecordJson& held);

}  // namespace quorvel
