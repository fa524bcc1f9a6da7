// The team's state of play: user list, grouped pipeline counts per owner, and one owner's open deals.
#include "admin/team_play.h"

#include "admin/audit_queries.h"
#include "admin/soql_text.h"

#include <unordered_map>

namespace quorvel {

namespace jr = json_record;

namespace {

std::optional<std::string> text_member(const RecordJson& record, const char* name) {
    auto it = record.find(name);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

double number_member(const RecordJson& record, const char* name) {
    auto it = record.find(name);
    return (it != record.end() && it->is_number()) ? it->get<double>() : 0.0;
}

struct Bucket {
    const char* condition;
    std::uint64_t TeamMemberState::*count;
    double TeamMemberState::*value;  // null: the bucket sets only its count
};

const Bucket kBuckets[] = {
    {"IsClosed = false", &TeamMemberState::open_count, &TeamMemberState::open_value},
    {"IsClosed = false AND CloseDate < TODAY", &TeamMemberState::overdue_count,
     &TeamMemberState::overdue_value},
    {"IsWon = true AND CloseDate = THIS_QUARTER", &TeamMemberState::won_count, &TeamMemberState::won_value},
    {"IsClosed = false AND LastActivityDate < LAST_N_DAYS:30", &TeamMemberState::neglected_count, nullptr},
};

// Writes a double as a JSON number (the writer gives null for one that is not finite).
jr::Json number_json(double value) {
    return jr::Json(value);
}

}  // namespace

Result<std::vector<OrgUser>> list_org_users(const AdminOrg& org, bool active_only) {
    std::string soql = std::string("SELECT Id, Name, Title, Email, IsActive FROM User ") +
                       (active_only ? "WHERE IsActive = true " : "") + "ORDER BY Name LIMIT 1000";
    QV_TRY_ASSIGN(SoqlResult answer, org.run_soql(soql));
    std::vector<OrgUser> users;
    for (const RecordJson& record : answer.records) {
        if (!record.is_object()) continue;
        std::optional<std::string> id = text_member(record, "Id");
        if (!id) continue;
        OrgUser user;
        user.id = std::move(*id);
        user.name = text_member(record, "Name").value_or("(unnamed)");
        user.title = text_member(record, "Title");
        user.email = text_member(record, "Email");
        auto active = record.find("IsActive");
        user.is_active = (active != record.end() && active->is_boolean()) ? active->get<bool>() : true;
        users.push_back(std::move(user));
    }
    return users;
}

Result<std::vector<TeamMemberState>> team_state_of_play(const AdminOrg& org,
                                                        const std::vector<std::string>& owner_ids) {
    std::vector<TeamMemberState> rows;
    std::unordered_map<std::string, size_t> row_of;
    for (const std::string& id : owner_ids)
        if (row_of.emplace(id, rows.size()).second) {
            rows.emplace_back();
            rows.back().owner_id = id;
        }
    auto row_for = [&](const RecordJson& record) -> TeamMemberState* {
        if (!record.is_object()) return nullptr;
        auto found = row_of.find(text_member(record, "OwnerId").value_or(""));
        return found == row_of.end() ? nullptr : &rows[found->second];
    };

    for (const std::string& ids : quoted_id_groups(owner_ids, kOwnerChunkSize)) {
        for (const Bucket& bucket : kBuckets) {
            QV_TRY_ASSIGN(
                SoqlResult answer,
                org.run_soql(std::string("SELECT OwnerId, COUNT(Id) cnt, SUM(Amount) amt FROM Opportunity "
                                         "WHERE ") +
                             bucket.condition + " AND OwnerId IN (" + ids + ") GROUP BY OwnerId"));
            for (const RecordJson& record : answer.records) {
                TeamMemberState* row = row_for(record);
                if (!row) continue;
                auto cnt = record.find("cnt");
                row->*bucket.count = cnt == record.end() ? 0 : read_count(*cnt).value_or(0);
                if (bucket.value) row->*bucket.value = number_member(record, "amt");
            }
        }
        QV_TRY_ASSIGN(std::optional<SoqlResult> latest,
                      query_unless_refused(org,
                                           "SELECT OwnerId, MAX(LastActivityDate) m FROM Opportunity WHERE "
                                           "OwnerId IN (" +
                                               ids + ") GROUP BY OwnerId"));
        if (!latest) continue;
        for (const RecordJson& record : latest->records)
            if (TeamMemberState* row = row_for(record)) row->last_activity = text_member(record, "m");
    }
    return rows;
}

Result<std::vector<RepOpportunity>> rep_open_opps(const AdminOrg& org, std::string_view owner_id) {
    QV_TRY_ASSIGN(
        SoqlResult answer,
        org.run_soql("SELECT Name, Amount, StageName, CloseDate, LastActivityDate FROM Opportunity WHERE "
                     "OwnerId = '" +
                     escape_soql_string(owner_id) +
                     "' AND IsClosed = false ORDER BY CloseDate ASC NULLS LAST LIMIT 2000"));
    std::vector<RepOpportunity> deals;
    for (const RecordJson& record : answer.records) {
        if (!record.is_object()) continue;
        RepOpportunity deal;
        deal.name = text_member(record, "Name").value_or("(unnamed)");
        auto amount = record.find("Amount");
        if (amount != record.end() && amount->is_number()) deal.amount = amount->get<double>();
        deal.stage = text_member(record, "StageName").value_or("");
        deal.close_date = text_member(record, "CloseDate");
        deal.last_activity = text_member(record, "LastActivityDate");
        deals.push_back(std::move(deal));
    }
    return deals;
}

jr::Json org_user_to_json(const OrgUser& user) {
    jr::Json out = jr::Json::object();
    out["id"] = user.id;
    out["name"] = user.name;
    out["title"] = user.title ? jr::Json(*user.title) : jr::Json(nullptr);
    out["email"] = user.email ? jr::Json(*user.email) : jr::Json(nullptr);
    out["is_active"] = user.is_active;
    return out;
}

jr::Json team_member_state_to_json(const TeamMemberState& state) {
    jr::Json out = jr::Json::object();
    out["owner_id"] = state.owner_id;
    out["open_count"] = state.open_count;
    out["open_value"] = number_json(state.open_value);
    out["overdue_count"] = state.overdue_count;
    out["overdue_value"] = number_json(state.overdue_value);
    out["won_count"] = state.won_count;
    out["won_value"] = number_json(state.won_value);
    out["neglected_count"] = state.neglected_count;
    out["last_activity"] = state.last_activity ? jr::Json(*state.last_activity) : jr::Json(nullptr);
    return out;
}

jr::Json rep_opportunity_to_json(const RepOpportunity& opportunity) {
    jr::Json out = jr::Json::object();
    out["name"] = opportunity.name;
    out["amount"] = opportunity.amount ? number_json(*opportunity.amount) : jr::Json(nullptr);
    out["stage"] = opportunity.stage;
    out["close_date"] = opportunity.close_date ? jr::Json(*opportunity.close_date) : jr::Json(nullptr);
    out["last_activity"] =
        opportunity.last_activity ? jr::Json(*opportunity.last_activity) : jr::Json(nullptr);
    return out;
}

}  // namespace quorvel
