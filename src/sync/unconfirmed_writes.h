// Writes whose outcome Salesforce never told: a record whose request went out and got no usable answer
// (CompositeWriteOutcome::unconfirmed) is "not confirmed", and so said alike by a push and by a bulk fix.
// Such a record counts either way only on proof from the org: an update is read back, a create is found
// among the records the signed-in user created inside its own request's time window, compared with the
// values sent as the org stores them.
#pragma once

#include "core/app_error.h"
#include "salesforce/records.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// A record Salesforce may have written without saying so.
inline constexpr const char* kNotConfirmedCode = "NOT_CONFIRMED";
// A record whose answer was lost and that the org shows was not written.
inline constexpr const char* kNotSavedCode = "NOT_SAVED";
// A record whose answer was lost and that the user set aside without it being settled.
inline constexpr const char* kSetAsideCode = "SET_ASIDE";
// An update whose answer was lost and whose record now holds a value neither sent nor there before:
// someone changed it since, and pushing it again would overwrite them.
inline constexpr const char* kChangedSinceCode = "CHANGED_SINCE";
// An activity of a new row whose create is not confirmed: it is made once the row's record is found.
inline constexpr const char* kAwaitingRecordCode = "AWAITING_RECORD";

// "not confirmed by Salesforce: {reason}", followed by " - it may have written this record" when the
// request went out.
std::string not_confirmed_text(const std::string& reason, bool may_be_written);

// "{n} record(s) was/were not confirmed by Salesforce: {reason}", followed by " - it may have written
// them" (or "it", or "{m} of them") when `may_be_written` of them went out without an answer.
std::string not_confirmed_summary(std::size_t n, const std::string& reason, std::size_t may_be_written);

// The words of a pushed row whose answer was lost and that is not settled: "not confirmed (may already be
// in Salesforce): {reason}", or, when the org holds a record that may be it, "not confirmed: {reason};
// {candidate}" (candidate as LostRecord::words gives it).
std::string unsettled_row_text(const std::string& reason, const std::string& candidate);

// Runs one SOQL query on the org written to; every page of the answer.
using SoqlRunner = std::function<Result<SoqlResult>(const std::string& soql)>;

// The fields of an object by lower-case API name, from its describe: how the org stores each value.
using FieldForms = std::map<std::string, SObjectField>;
FieldForms field_forms(const DescribeResponse& describe);

// True when `held`, a value the org returns, is `sent` as the org stores it: null and the empty text alike;
// a number rounded half up to the field's scale (an integer field: to a whole number); a reference or an
// id by its first 15 characters; a date-time to the second (the fraction sent cut or rounded); a boolean
// also when sent as "true"/"false"; everything else as the review compares it. `field` none: no
// describe is known for it, and only the spellings of one value agree.
bool held_as_sent(const RecordJson& sent, const RecordJson& held, const SObjectField* field);

// What the org holds of one record whose answer was lost.
enum class LostOutcome {
    Made,          // proven: the record was written (a create: `id` is the record made)
    NotMade,       // proven: the org holds no such write, and the request can no longer make one
    NotConfirmed,  // neither: `id` (and `words`) name a record that may be it, when the org holds one
    ChangedSince,  // an update: the record holds a third value now (`words` says which)
};
struct LostRecord {
    LostOutcome outcome = LostOutcome::NotConfirmed;
    std::optional<std::string> id;
    // A candidate: "may already be in Salesforce as {Id} ({field} differs)"; a changed update: "changed in
    // Salesforce since (now {value})"; otherwise empty.
    std::string words;
};

// When the org's clock has reached a time: the latest time its replies showed, none when none did.
using OrgTimeReader = std::function<std::optional<std::int64_t>()>;

// Whether each record sent as an update ({"Id": ..., field: value, ...}) now holds every value sent as
// the org stores it: Made when it does. When it does not, it is NotMade only once the org's clock (read
// after the look) has reached `absent_after` (none: never) and the record is gone or holds the values of
// `before` (the values the review saw, same order as `sent`; none: not known) for every field it does not
// hold as sent; a record holding a third value is ChangedSince; anything else stays NotConfirmed. Fails
// with the query's error, or "VALIDATION_ERROR" when an id or a field name cannot go into a query.
Result<std::vector<LostRecord>> read_back_updates(const SoqlRunner& soql, const std::string& object_name,
                                                  const FieldForms& fields,
                                                  const std::vector<RecordJson>& sent,
                                                  const std::vector<std::optional<RecordJson>>& before = {},
                                                  std::optional<std::int64_t> absent_after = std::nullopt,
                                                  const OrgTimeReader& org_time = {});

// The look for the records one lost create request may have made, on the org's clock: the records
// `created_by` (the user who pushed) created from `from` to `to` (the request's life on the org's clock,
// widened by the uncertainty of the offset) are the ones that can prove a row made; those created after
// it, up to kLongestRequestSeconds later, can only be candidates. `on_org_clock` false: the window is a
// guess (the offset was not measured), so nothing in it proves a row made and its emptiness proves
// nothing. Records whose id (by its 15-character form) is in `held_ids` are no candidates.
struct CreatedWindow {
    std::string created_by;
    std::int64_t from = 0;
    std::int64_t to = 0;
    bool on_org_clock = true;
};

// Settles the records of one create request whose answer was lost (`sent`, in request order). Salesforce
// makes a collection's records in request order, so a run of records inside the window, one after another
// in creation order and as many as were sent, each holding its record's values, proves them all made,
// with those ids (when exactly one such run exists). Otherwise each record alone: exactly one record in
// the window holding its values (and wanted by no other row) is Made with that id. A row not made is
// NotMade only when the org's clock, read after the look, has passed `to` + kLongestRequestSeconds and
// the look found no record of the user at all that this request's made rows do not hold; otherwise it
// stays NotConfirmed, naming the closest candidate: one holding its values in the window, then one made
// later holding them, then the one differing on the fewest fields ("({field} differs)"; multi-select
// values compare as sets). Fails with the query's error, or "VALIDATION_ERROR" when a name or the user id
// cannot go into a query; the records then stay as they were.
Result<std::vector<LostRecord>> settle_lost_creates(const SoqlRunner& soql, const std::string& object_name,
                                                    const FieldForms& fields,
                                                    const std::vector<RecordJson>& sent,
                                                    const CreatedWindow& window,
                                                    const std::set<std::string>& held_ids,
                                                    const OrgTimeReader& org_time = {});

// The first 15 characters of a record id (the case-sensitive form both spellings share); shorter ids whole.
std::string id15(std::string_view id);

}  // namespace quorvel
