// The stale-records audit over an org's aggregate queries, its JSON tables and its narration.
#include "admin/stale_records.h"

#include "admin/audit_json.h"
#include "admin/org_refusal.h"
#include "admin/soql_text.h"
#include "salesforce/rest_api.h"

#include <algorithm>
#include <unordered_map>

namespace quorvel {

namespace jr = json_record;
using jr::Absence;

namespace {

// Audits each object with one or two filters, sending a grouped count per filter and then a query
// for the oldest matches. Each filter that finds records becomes a category, while a single owner
// table gathers the counts across all objects and filters. Owner names are looked up once, after
// the last check, and both lists are then sorted with the largest first. A refused query costs
// only its own part of the result, but another kind of error ends the audit. The result then goes
// to JSON through nested shapes, or to a narration that copies what its prompt needs.
struct Check {
    const char* kind;
    std::string filter;
    const char* reference_field;
};

// Opportunities get two checks and other objects one. For an opportunity and 90 days the second
// filter reads "IsClosed = false AND LastActivityDate < LAST_N_DAYS:90", which leaves closed deals
// out. Each reference_field is the date its filter tests, so the samples are ordered and aged by
// the same date.
std::vector<Check> checks_for(bool opportunity, std::uint32_t inactive_days) {
    std::vector<Check> checks;
    if (opportunity) checks.push_back({"overdue", "IsClosed = false AND CloseDate < TODAY", "CloseDate"});
    checks.push_back({"no_activity",
                      std::string(opportunity ? "IsClosed = false AND " : "") +
                          "LastActivityDate < LAST_N_DAYS:" + std::to_string(inactive_days),
                      "LastActivityDate"});
    return checks;
}

struct OwnerEntry {
    std::string owner_id;
    std::uint64_t record_count = 0;
    double amount = 0;
    // Tells an owner whose opportunities add up to 0 from one who has no flagged opportunities at
    // all.
    bool has_amount = false;
};

// Owners in the order first met, found by id.
struct OwnerTable {
    std::vector<OwnerEntry> entries;
    // Holds positions in entries and not pointers, since entries moves its elements when it grows.
    std::unordered_map<std::string, size_t> index;

    // Finds or adds the owner's entry. The size passed to try_emplace is the position the new
    // entry takes in the push_back that follows, so the two steps must stay together. The returned
    // reference holds only until the next call, which may move the entries.
    OwnerEntry& at(const std::string& id) {
        auto [it, fresh] = index.try_emplace(id, entries.size());
        if (fresh) entries.push_back({id});
        return entries[it->second];
    }
};

// Two refused checks on the same object leave one entry. Names are compared exactly, so two
// spellings that differ in letter case are both listed.
void note_skipped(std::vector<std::string>& skipped, const std::string& name) {
    if (std::find(skipped.begin(), skipped.end(), name) == skipped.end()) skipped.push_back(name);
}

// A record's date: its text cut to the first 10 bytes (when byte 10 begins a character), read as
// year-month-day; nothing when it does not read as a real date.
std::optional<std::chrono::sys_days> read_record_date(std::string_view text) {
    // "2024-03-05T10:00:00" is cut to "2024-03-05". When byte 10 is a UTF-8 continuation byte the
    // text stays whole, and the end-of-text test below turns it down.
    if (text.size() > 10 && (static_cast<unsigned char>(text[10]) & 0xC0) != 0x80) text = text.substr(0, 10);
    size_t at = 0;
    // Reads digits from the shared position, stopping at max_digits, and reports whether there
    // were enough. The cap of four digits used below also keeps out from overflowing.
    auto number = [&](size_t min_digits, size_t max_digits, int& out) {
        size_t digits = 0;
        out = 0;
        while (at < text.size() && digits < max_digits && text[at] >= '0' && text[at] <= '9') {
            out = out * 10 + (text[at] - '0');
            ++at;
            ++digits;
        }
        return digits >= min_digits;
    };
    // Moves past the character even when it is not a dash, which does no harm because a mismatch
    // ends the whole parse.
    auto dash = [&] { return at < text.size() && text[at++] == '-'; };
    int y = 0, m = 0, d = 0;
    // The && chain runs the steps from left to right over the shared position, so their order is
    // the date format. "2024-3-5" is accepted, while "24-03-05" and "2024-03" are not.
    if (!number(4, 4, y) || !dash() || !number(1, 2, m) || !dash() || !number(1, 2, d) || at != text.size())
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                                           std::chrono::day(static_cast<unsigned>(d))};
    // Without this test 2023-02-30 would convert to 2 March 2023 instead of being turned down.
    if (!date.ok()) return std::nullopt;
    return std::chrono::sys_days(date);
}

// The Name noted for each owner id the User lookups returned; a refused lookup leaves its ids unnamed.
Result<std::unordered_map<std::string, std::string>> look_up_owner_names(
    const AdminOrg& org, const std::vector<std::string>& ids) {
    std::unordered_map<std::string, std::string> names;
    std::vector<std::string> lookups;
    for (const std::string& group : quoted_id_groups(ids))
        lookups.push_back("SELECT Id, Name FROM User WHERE Id IN (" + group + ")");
    // The lookups do not depend on one another, so an org that can take them at once gets them all
    // together; their answers are still read in the order of the groups.
    std::vector<Result<SoqlResult>> answered;
    // A single lookup gains nothing from the batch call and goes through run_soql below.
    if (org.run_soql_all && lookups.size() > 1) answered = org.run_soql_all(lookups);
    for (std::size_t i = 0; i < lookups.size(); ++i) {
        // An index the batch did not answer, or an org without a batch call, falls back to a query
        // of its own.
        auto users = i < answered.size() ? std::move(answered[i]) : org.run_soql(lookups[i]);
        if (!users.ok()) {
            // Only a refusal is tolerated; another error, such as a lapsed session, is handed up
            // as it came.
            if (!is_query_refusal(users.error())) return std::move(users).error();
            continue;
        }
        for (const RecordJson& user : users->records) {
            auto id = row_text(user, "Id");
            if (!id) continue;
            auto name = user.find("Name");
            // A user found without a text Name becomes "Unknown", whereas an id with no user row
            // stays out of the map and is later shown as the id itself.
            names[*id] = name != user.end() && name->is_string() ? name->get<std::string>() : "Unknown";
        }
    }
    return names;
}

// Turns one sample row into a name, an age and an optional amount. With today at 2024-03-10, a
// reference date of 2024-02-28 gives 11 days. A missing or unreadable date leaves days_stale at 0,
// so 0 can also mean that the age is not known.
StaleSample read_sample(const RecordJson& record, const char* reference_field, std::chrono::sys_days today) {
    StaleSample sample;
    auto name = record.find("Name");
    sample.name = name != record.end() && name->is_string() ? name->get<std::string>() : "(unnamed)";
    auto reference = record.find(reference_field);
    if (reference != record.end() && reference->is_string()) {
        if (auto date = read_record_date(reference->get<std::string>()))
            sample.days_stale = (today - *date).count();
    }
    auto amount = record.find("Amount");
    if (amount != record.end() && amount->is_number()) sample.amount = amount->get<double>();
    return sample;
}

}  // namespace

std::vector<std::string> default_stale_objects() {
    return {"Opportunity", "Account", "Contact"};
}

std::chrono::sys_days utc_today() {
    // Rounds the clock down to midnight UTC, so the result can differ from the local calendar date
    // near midnight.
    return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
}

Result<StaleRecordsResult> analyse_stale_records(const AdminOrg& org, std::chrono::sys_days today,
                                                 std::uint32_t inactive_days,
                                                 const std::vector<std::string>& objects) {
    StaleRecordsResult result;
    result.inactive_days = inactive_days;
    // Shared by all objects and checks: an owner with 3 flagged accounts and 4 flagged
    // opportunities ends up with one entry of 7.
    OwnerTable owners;
    for (const std::string& object : objects) {
        // Only a plain API name may reach the query text.
        if (!is_api_name(object)) {
            note_skipped(result.skipped_objects, object);
            continue;
        }
        const bool opportunity = is_opportunity_object(object);
        for (const Check& check : checks_for(opportunity, inactive_days)) {
            const std::string count_soql = "SELECT OwnerId, COUNT(Id) cnt" +
                                           std::string(opportunity ? ", SUM(Amount) amt" : "") + " FROM " +
                                           object + " WHERE " + check.filter + " GROUP BY OwnerId";
            auto counted = org.run_soql(count_soql);
            if (!counted.ok()) {
                if (!is_query_refusal(counted.error())) return std::move(counted).error();
                note_skipped(result.skipped_objects, object);
                // Goes on to the object's next check, not to the next object, so an opportunity
                // whose overdue count is refused is still checked for activity.
                continue;
            }
            std::uint64_t record_count = 0;
            double total = 0;
            // The pointers refer to rows inside counted, which must stay alive and unchanged until
            // the loop over rows below is done.
            std::vector<std::pair<std::string, const RecordJson*>> rows;
            for (const RecordJson& row : counted->records) {
                auto owner = row_text(row, "OwnerId");
                // Rows without an owner are left out of the count and the amount alike, so a
                // category's figures match what its owners are given.
                if (!owner) continue;
                record_count += row_count(row, "cnt");
                total += row_amount(row, "amt");
                rows.emplace_back(std::move(*owner), &row);
            }
            // Leaves before the owner table is touched and before a sample query is spent, so each
            // category has at least one record.
            if (record_count == 0) continue;
            for (const auto& [owner_id, row] : rows) {
                OwnerEntry& entry = owners.at(owner_id);
                entry.record_count += row_count(*row, "cnt");
                if (opportunity) {
                    entry.amount += row_amount(*row, "amt");
                    // Set even when the sum is 0, so the owner's amount is reported as 0 and not
                    // as absent.
                    entry.has_amount = true;
                }
            }

            StaleCategory category{object, check.kind, record_count, std::nullopt, {}};
            if (opportunity) category.total_amount = total;
            // The filter is the one the count used, and ascending dates put the longest-stale
            // records first.
            const std::string sample_soql = "SELECT Name, " + std::string(check.reference_field) +
                                            (opportunity ? ", Amount" : "") + " FROM " + object + " WHERE " +
                                            check.filter + " ORDER BY " + check.reference_field +
                                            " ASC LIMIT 5";
            auto samples = org.run_soql(sample_soql);
            if (samples.ok()) {
                for (const RecordJson& record : samples->records)
                    if (record.is_object())
                        category.samples.push_back(read_sample(record, check.reference_field, today));
            } else if (!is_query_refusal(samples.error())) {
                return std::move(samples).error();
            }
            // Counts flags, not distinct records: an open opportunity that is both overdue and
            // inactive adds 2, here and in its owner's load.
            result.total_flags += category.record_count;
            result.categories.push_back(std::move(category));
        }
    }
    // Equal counts keep the order in which the objects were given, and within one object overdue
    // stays ahead of no_activity.
    std::stable_sort(
        result.categories.begin(), result.categories.end(),
        [](const StaleCategory& a, const StaleCategory& b) { return a.record_count > b.record_count; });

    std::vector<std::string> ids;
    ids.reserve(owners.entries.size());
    for (const OwnerEntry& entry : owners.entries)
        ids.push_back(entry.owner_id);
    // The table holds each owner once, so no id is asked for twice; 250 owners take two lookups,
    // of 200 and 50 ids.
    QV_TRY_ASSIGN(auto names, look_up_owner_names(org, ids));
    for (OwnerEntry& entry : owners.entries) {
        auto named = names.find(entry.owner_id);
        result.owners.push_back({entry.owner_id, named != names.end() ? named->second : entry.owner_id,
                                 entry.record_count,
                                 entry.has_amount ? std::optional<double>(entry.amount) : std::nullopt});
    }
    // Owners with equal counts stay in the order the checks first met them.
    std::stable_sort(
        result.owners.begin(), result.owners.end(),
        [](const StaleOwnerLoad& a, const StaleOwnerLoad& b) { return a.record_count > b.record_count; });
    return result;
}

// ---- JSON ------------------------------------------------------------------------------------------

namespace {

// The shape comes from a function because RecordCodec takes that function as a template argument,
// which is how category_shape nests it. The static is built on the first call and shared after
// that.
const jr::Shape<StaleSample>& sample_shape() {
    static const jr::Shape<StaleSample> shape{
        "StaleSample",
        {
            jr::member("name", &StaleSample::name),
            jr::member("days_stale", &StaleSample::days_stale),
            jr::member<OptionalAmountCodec>("amount", &StaleSample::amount, Absence::Optional),
        }};
    return shape;
}

const jr::Shape<StaleCategory>& category_shape() {
    static const jr::Shape<StaleCategory> shape{
        "StaleCategory",
        {
            jr::member("object_name", &StaleCategory::object_name),
            jr::member("kind", &StaleCategory::kind),
            jr::member("record_count", &StaleCategory::record_count),
            jr::member<OptionalAmountCodec>("total_amount", &StaleCategory::total_amount, Absence::Optional),
            jr::member<jr::ListCodec<jr::RecordCodec<StaleSample, sample_shape>>>("samples",
                                                                                  &StaleCategory::samples),
        }};
    return shape;
}

const jr::Shape<StaleOwnerLoad>& owner_shape() {
    static const jr::Shape<StaleOwnerLoad> shape{
        "StaleOwnerLoad",
        {
            jr::member("owner_id", &StaleOwnerLoad::owner_id),
            jr::member("owner_name", &StaleOwnerLoad::owner_name),
            jr::member("record_count", &StaleOwnerLoad::record_count),
            jr::member<OptionalAmountCodec>("total_amount", &StaleOwnerLoad::total_amount, Absence::Optional),
        }};
    return shape;
}

}  // namespace

const jr::Shape<StaleRecordsResult>& stale_records_shape() {
    static const jr::Shape<StaleRecordsResult> shape{
        "StaleRecordsResult",
        {
            jr::member<U32Codec>("inactive_days", &StaleRecordsResult::inactive_days),
            jr::member("total_flags", &StaleRecordsResult::total_flags),
            jr::member<jr::ListCodec<jr::RecordCodec<StaleCategory, category_shape>>>(
                "categories", &StaleRecordsResult::categories),
            jr::member<jr::ListCodec<jr::RecordCodec<StaleOwnerLoad, owner_shape>>>(
                "owners", &StaleRecordsResult::owners),
            jr::member("skipped_objects", &StaleRecordsResult::skipped_objects),
        }};
    return shape;
}

jr::Json stale_records_to_json(const StaleRecordsResult& result) {
    return jr::write_record(result, stale_records_shape());
}

// ---- Narration -------------------------------------------------------------------------------------

namespace {

constexpr const char* kStalePrompt =
    "You are advising a Salesforce ADMINISTRATOR on DATA HYGIENE. Stale records (deals past their close "
    "date, and records nobody has touched in {} days) make the org's data untrustworthy. Your job is keeping "
    "the data clean and holding record owners accountable, NOT chasing the deals yourself.\n\nWhat is "
    "stale:\n{}\nWho owns the stale records:\n{}\nTotal flags raised: {}.\n\nGive a short, prioritised "
    "recommendation (2 to 4 sentences) for the admin: which OWNERS to nudge first to update or clean up "
    "their records, and which records are candidates to close out (mark closed-lost) or otherwise tidy so "
    "the pipeline reflects reality. Refer to owners by name. Frame it as data hygiene and owner follow-up, "
    "not as sales advice about winning the deal. Grounded ONLY in the figures above; never invent numbers "
    "or names. Be direct and practical, with no preamble.\n\nRecommendation:";

// Gives no note for a missing, zero or negative amount. The test is written as !(x > 0) so that
// NaN, for which each comparison is false, gives no note either.
std::string amount_note(const std::optional<double>& amount) {
    if (!amount || !(*amount > 0)) return "";
    return ", about " + whole_number_text(*amount) + " in value";
}

}  // namespace

Narration stale_records_narration(const StaleRecordsResult& result) {
    Narration narration;
    narration.fallback =
        "Start with the owners carrying the most stale records; ask them to update or close out their oldest "
        "ones so the pipeline reflects reality.";
    // No category means there is nothing to advise on, so the fixed sentence is set and prompt
    // stays unset.
    if (result.categories.empty()) {
        narration.short_cut = "Nothing looks stale: no overdue opportunities, and no records untouched in " +
                              std::to_string(result.inactive_days) + " days.";
        return narration;
    }
    // The list is already sorted, so the cut keeps the largest categories. The three default
    // objects give at most four, and the limit matters only for longer object lists.
    std::vector<StaleCategory> categories(
        result.categories.begin(),
        result.categories.begin() + std::min<size_t>(result.categories.size(), 12));
    // Of 20 owners only the 8 with the most records reach the prompt, while the total passed along
    // still covers all flags.
    std::vector<StaleOwnerLoad> owners(result.owners.begin(),
                                       result.owners.begin() + std::min<size_t>(result.owners.size(), 8));
    for (StaleCategory& category : categories)
        category.samples.clear();  // samples play no part in the prompt
    // The callback takes the trimmed lists and the two numbers by value, so it does not depend on
    // the result still existing when it runs.
    narration.prompt = [days = result.inactive_days, total = result.total_flags,
                        categories = std::move(categories), owners = std::move(owners)] {
        const std::string window = std::to_string(days);
        std::string findings;
        for (const StaleCategory& c : categories) {
            const std::string count = std::to_string(c.record_count);
            const std::string note = amount_note(c.total_amount);
            findings += "- ";
            // A kind other than "overdue" gets the no-activity wording, so a new kind of check
            // needs a branch here. A count of 12 with no amount reads "- 12 open Opportunity
            // records are past their close date".
            findings += c.kind == "overdue" ? fill_prompt("{} open {} records are past their close date{}",
                                                          {count, c.object_name, note})
                                            : fill_prompt("{} {} records have had no activity in {} days{}",
                                                          {count, c.object_name, window, note});
            findings += "\n";
        }
        std::string owner_lines;
        for (const StaleOwnerLoad& o : owners)
            owner_lines +=
                fill_prompt("- {} has {} stale records{}\n",
                            {o.owner_name, std::to_string(o.record_count), amount_note(o.total_amount)});
        // The analysis gives each category at least one owner, so this line serves results put
        // together in another way and keeps the section from being blank.
        if (owners.empty()) owner_lines = "- (no owner could be attributed)\n";
        // The values follow the order of the template's four braces: the window, the findings, the
        // owners and the total.
        return fill_prompt(kStalePrompt, {window, findings, owner_lines, std::to_string(total)});
    };
    return narration;
}

}  // namespace quorvel
