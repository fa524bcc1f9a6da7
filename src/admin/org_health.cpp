// The org-health prompt's four sections and its narration.
#include "admin/org_health.h"

#include <algorithm>
#include <set>

namespace quorvel {

namespace {

constexpr const char* kHealthPrompt =
    "You are giving a Salesforce ADMINISTRATOR a short org-health summary, based on four data-hygiene "
    "audits of their org. Speak about data quality and owner accountability, not sales tactics.\n\n"
    "Inactive-owner audit:\n{}\n\nStale-records audit:\n{}\n\nData-quality audit:\n{}\n\n"
    "Referential-gaps audit:\n{}\n\nWrite 3 to 5 sentences: first an overall verdict on how healthy the data "
    "looks, then the top 2 or 3 things to fix first and why, grounded ONLY in the figures above. Name "
    "owners where given. Never invent numbers or names. Be direct and practical, with no preamble.\n\n"
    "Summary:";

std::string n(std::uint64_t value) {
    return std::to_string(value);
}

std::string inactive_section(const InactiveOwnersResult& r) {
    if (r.groups.empty()) return "No records are owned by deactivated users.";
    std::set<std::string> owners;
    for (const InactiveOwnerGroup& g : r.groups)
        owners.insert(g.owner_id);
    std::string text = fill_prompt("{} records are owned by {} deactivated user(s).",
                                   {n(r.total_records), n(owners.size())});
    for (size_t i = 0; i < std::min<size_t>(r.groups.size(), 3); ++i) {
        const InactiveOwnerGroup& g = r.groups[i];
        text += fill_prompt("\n  - {} owns {} {} records", {g.owner_name, n(g.record_count), g.object_name});
    }
    return text;
}

std::string stale_section(const StaleRecordsResult& r) {
    if (r.categories.empty()) return "Nothing is overdue or stale.";
    std::string text = fill_prompt("{} stale flag(s) raised.", {n(r.total_flags)});
    for (size_t i = 0; i < std::min<size_t>(r.categories.size(), 4); ++i) {
        const StaleCategory& c = r.categories[i];
        text += "\n  - ";
        text += c.kind == "overdue"
                    ? fill_prompt("{} open {} past their close date", {n(c.record_count), c.object_name})
                    : fill_prompt("{} {} untouched in {} days",
                                  {n(c.record_count), c.object_name, n(r.inactive_days)});
    }
    for (size_t i = 0; i < std::min<size_t>(r.owners.size(), 3); ++i)
        text += fill_prompt("\n  - {} has {} stale records",
                            {r.owners[i].owner_name, n(r.owners[i].record_count)});
    return text;
}

template <typename Item>
std::string affected_section(std::uint64_t total, const std::vector<Item>& items, const char* empty) {
    if (items.empty()) return empty;
    std::string text = fill_prompt("{} record(s) affected.", {n(total)});
    for (size_t i = 0; i < std::min<size_t>(items.size(), 5); ++i)
        text += fill_prompt("\n  - {} ({})", {items[i].label, n(items[i].record_count)});
    return text;
}

}  // namespace

std::string org_health_prompt(const OrgHealthInput& input) {
    return fill_prompt(
        kHealthPrompt,
        {inactive_section(input.inactive), stale_section(input.stale),
         affected_section(input.quality.total_issues, input.quality.issues, "Contact details look clean."),
         affected_section(input.gaps.total_gaps, input.gaps.gaps, "Records are linked up as expected.")});
}

Narration org_health_narration(const OrgHealthInput& input) {
    Narration narration;
    narration.max_tokens = kOrgHealthMaxTokens;
    narration.fallback =
        "Your org has some hygiene issues to work through; start with the deactivated owners and the oldest "
        "overdue records.";
    if (input.inactive.groups.empty() && input.stale.categories.empty() && input.quality.issues.empty() &&
        input.gaps.gaps.empty()) {
        narration.short_cut =
            "Your data looks healthy: no records are owned by deactivated users, nothing is overdue or gone "
            "stale, contact details look clean, and records are linked up as expected.";
        return narration;
    }
    narration.prompt = [input] { return org_health_prompt(input); };
    return narration;
}

}  // namespace quorvel
