// The team's state of play: the org's users to pick representatives from, per representative the open,
// overdue, won-this-quarter and neglected opportunities counted by the org in grouped queries (at most
// 200 owners per query), and one representative's open deals. Owner ids go into SOQL as string literals.
#pragma once

#include "admin/admin_org.h"
#include "core/json_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

inline constexpr size_t kOwnerChunkSize = 200;  // owners per grouped query
inline constexpr int kNeglectedDays = 30;

struct OrgUser {
    std::string id;
    std::string name;  // "(unnamed)" when the record has no text Name
    std::optional<std::string> title;
    std::optional<std::string> email;
    bool is_active = true;  // true when IsActive is missing or not a boolean
};

struct TeamMemberState {
    std::string owner_id;
    std::uint64_t open_count = 0;
    double open_value = 0.0;
    std::uint64_t overdue_count = 0;
    double overdue_value = 0.0;
    std::uint64_t won_count = 0;
    double won_value = 0.0;
    std::uint64_t neglected_count = 0;
    std::optional<std::string> last_activity;  // the org's ISO 8601 date text
};

struct RepOpportunity {
    std::string name;  // "(unnamed)" when the record has no text Name
    std::optional<double> amount;
    std::string stage;  // empty when StageName is not a text
    std::optional<std::string> close_date;
    std::optional<std::string> last_activity;
};

// Users by Name, at most 1,000; active ones only when `active_only`. Fails with run_soql's error.
Result<std::vector<OrgUser>> list_org_users(const AdminOrg& org, bool active_only);

// One row per distinct id, in order of first appearance; an empty list sends no query. Fails with the
// error of the first bucket count that fails; a refused last-activity query leaves last_activity null,
// while a lapsed session or a request without a reply there fails the whole answer too.
Result<std::vector<TeamMemberState>> team_state_of_play(const AdminOrg& org,
                                                        const std::vector<std::string>& owner_ids);

// The owner's open opportunities by close date, undated ones last, at most 2,000. Fails with run_soql's
// error.
Result<std::vector<RepOpportunity>> rep_open_opps(const AdminOrg& org, std::string_view owner_id);

json_record::Json org_user_to_json(const OrgUser& user);
json_record::Json team_member_state_to_json(const TeamMemberState& state);
json_record::Json rep_opportunity_to_json(const RepOpportunity& opportunity);

}  // namespace quorvel
