// The referential-gaps audit's checks, its result record and its narration prompt.
#include "admin/referential_gaps.h"

#include "admin/audit_queries.h"

#include <algorithm>

namespace quorvel {

namespace jr = json_record;

namespace {

// Every line ends in a line feed; the issue lines end in their own, so an empty line follows them.
const char* const kReferentialGapsPrompt =
    "You are advising a Salesforce ADMINISTRATOR on REFERENTIAL GAPS: records missing the relationships "
    "they should have (accounts with no contacts, opportunities with no contact roles, and so on). These "
    "weaken reporting and hint at incomplete data entry.\n"
    "\n"
    "Gaps:\n"
    "{}\n"
    "Total records affected: {}.\n"
    "\n"
    "Give a short, prioritised recommendation (2 to 4 sentences): what to link up or clean first and why, "
    "grounded ONLY in the figures above. Be direct and practical, with no preamble.\n"
    "\n"
    "Recommendation:";

// Runs a fixed table of checks against the org, each a count that is followed by a sample query on
// the same condition when it finds records. The findings are sorted, totalled and kept in a result
// record, whose shapes serve both writing and reading JSON, so a field added to a shape takes part
// in both directions. The narration works on a trimmed copy of that result and builds its prompt
// text only when the stored callback is called.
const jr::Shape<ReferentialGap>& gap_shape() {
    static const jr::Shape<ReferentialGap> shape{
        "ReferentialGap",
        {
            jr::member("object_name", &ReferentialGap::object_name),
            jr::member("kind", &ReferentialGap::kind),
            jr::member("label", &ReferentialGap::label),
            jr::member("record_count", &ReferentialGap::record_count),
            jr::member("samples", &ReferentialGap::samples),
        }};
    return shape;
}

using GapList = jr::ListCodec<jr::RecordCodec<ReferentialGap, gap_shape>>;

}  // namespace

const std::vector<ReferentialGapSpec>& referential_gap_specs() {
    // Table order is the order in which the checks run and the order ties keep in the result. The
    // inner AccountId != null keeps contacts and opportunities without an account out of the list
    // the account ids are tested against.
    static const std::vector<ReferentialGapSpec> specs = {
        {"Account", "account_no_contact", "Accounts with no contacts",
         "Id NOT IN (SELECT AccountId FROM Contact WHERE AccountId != null)"},
        {"Account", "account_no_opp", "Accounts with no opportunities",
         "Id NOT IN (SELECT AccountId FROM Opportunity WHERE AccountId != null)"},
        {"Contact", "contact_no_account", "Contacts with no account", "AccountId = null"},
        {"Opportunity", "opp_no_contact_role", "Opportunities with no contact roles",
         "Id NOT IN (SELECT OpportunityId FROM OpportunityContactRole)"},
        {"Opportunity", "opp_no_line_item", "Opportunities with no products",
         "Id NOT IN (SELECT OpportunityId FROM OpportunityLineItem)"},
    };
    return specs;
}

Result<ReferentialGapsResult> analyse_referential_gaps(const AdminOrg& org) {
    ReferentialGapsResult result;
    for (const ReferentialGapSpec& spec : referential_gap_specs()) {
        QV_TRY_ASSIGN(std::optional<std::uint64_t> count,
                      count_matching_records(org, spec.object_name, spec.condition));
        // An empty count is a refused check, which is different from a count of zero. Only this
        // check is dropped, so the other check on the same object still runs.
        if (!count) {
            note_once(result.skipped_objects, spec.object_name);
            continue;
        }
        // A check that finds nothing costs no sample query and adds no gap, so each gap in the
        // result has at least one record.
        if (*count == 0) continue;
        QV_TRY_ASSIGN(auto samples, sample_record_names(org, spec.object_name, spec.condition));
        result.gaps.push_back({spec.object_name, spec.kind, spec.label, *count, std::move(samples)});
    }
    // For counts of 5, 9, 0, 9 and 2 in table order, the result lists 9 (account_no_opp), 9
    // (opp_no_contact_role), 5 and 2, with a total of 25.
    std::stable_sort(
        result.gaps.begin(), result.gaps.end(),
        [](const ReferentialGap& a, const ReferentialGap& b) { return a.record_count > b.record_count; });
    // This adds up findings, not distinct records: an account with neither contacts nor
    // opportunities adds 2.
    for (const ReferentialGap& gap : result.gaps)
        result.total_gaps += gap.record_count;
    return result;
}

const jr::Shape<ReferentialGapsResult>& referential_gaps_result_shape() {
    static const jr::Shape<ReferentialGapsResult> shape{
        "ReferentialGapsResult",
        {
            jr::member("total_gaps", &ReferentialGapsResult::total_gaps),
            jr::member<GapList>("gaps", &ReferentialGapsResult::gaps),
            jr::member("skipped_objects", &ReferentialGapsResult::skipped_objects),
        }};
    return shape;
}

jr::Json referential_gaps_result_to_json(const ReferentialGapsResult& result) {
    return jr::write_record(result, referential_gaps_result_shape());
}

std::optional<std::string> read_referential_gaps_result(const jr::Json& value, ReferentialGapsResult& out) {
    return jr::read_record(value, referential_gaps_result_shape(), out);
}

Narration referential_gaps_narration(const ReferentialGapsResult& result) {
    Narration narration;
    narration.fallback =
        "Start with the opportunities that have no contact roles, since a deal with no known buyer is the "
        "biggest reporting blind spot.";
    // With no gaps the fixed sentence is the whole narration, and prompt is left unset.
    if (result.gaps.empty()) {
        narration.short_cut =
            "No referential gaps found: accounts, contacts, and opportunities are linked up as expected in "
            "the "
            "objects checked.";
        return narration;
    }
    // The task gets only what the prompt reads: the first 12 lines and the total.
    ReferentialGapsResult lines{};
    // The total still covers the gaps beyond the twelfth line, so the figure in the prompt can
    // exceed the sum of its lines.
    lines.total_gaps = result.total_gaps;
    for (size_t i = 0; i < result.gaps.size() && i < 12; ++i)
        lines.gaps.push_back({{}, {}, result.gaps[i].label, result.gaps[i].record_count, {}});
    // The callback owns its copy, so it can run after the result it was made from is gone.
    narration.prompt = [lines = std::move(lines)] { return referential_gaps_prompt(lines); };
    return narration;
}

std::string referential_gaps_prompt(const ReferentialGapsResult& result) {
    std::string lines;
    // The limit is applied again here because this function can also be called with a full result.
    // A gap of 7 becomes the line "- Contacts with no account (7 records)".
    for (size_t i = 0; i < result.gaps.size() && i < 12; ++i)
        lines +=
            "- " + result.gaps[i].label + " (" + std::to_string(result.gaps[i].record_count) + " records)\n";
    // The values fill the template's braces in order, so the lines must come before the total.
    return fill_prompt(kReferentialGapsPrompt, {lines, std::to_string(result.total_gaps)});
}

}  // namespace quorvel
