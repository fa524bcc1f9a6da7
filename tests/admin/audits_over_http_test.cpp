// The audits over real HTTP against the loopback fake org: a session that lapses mid-audit and is renewed
// leaves the result whole, while one that cannot be renewed, or a request that gets no reply, fails the
// audit instead of reading as a clean org.
#include "admin/inactive_owners.h"
#include "admin/picklist_hygiene.h"
#include "admin/stale_records.h"
#include "core/clock.h"
#include "core/sqlite.h"
#include "query/query_test_db.h"
#include "salesforce/auth.h"
#include "support/fake_org_connection.h"
#include "support/fake_salesforce.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace quorvel {
namespace {

using testing::FakeReply;
using testing::json_reply;
using testing::kQueryPath;
using testing::RecordedRequest;

const auto kToday = std::chrono::sys_days(std::chrono::year(2026) / 12 / 16);

nlohmann::json picklist_field(const std::string& name, const std::string& option) {
    return {{"name", name},
            {"label", name},
            {"type", "picklist"},
            {"filterable", true},
            {"sortable", true},
            {"nillable", true},
            {"updateable", true},
            {"createable", true},
            {"picklistValues", {{{"value", option}, {"active", true}}}}};
}

// The fake org's query route answering exact texts; from the `lapse_at`-th query on, the first token is
// refused, and a renewed one is accepted only when `renewals_accepted`.
class AuditsOverHttpTest : public ::testing::Test {
  protected:
    void connect(const std::string& id, bool with_refresh_token) {
        id_ = id;
        env_ = testing::connect_fake_org(org_, db_.db(), id);
        if (with_refresh_token) {
            ASSERT_TRUE(
                store_token_bundle(env_, id, {id + "-token", "refresh-0", now_unix_seconds() + 3600}).ok());
        }
        org_.on("GET", kQueryPath, [this](const RecordedRequest& request) { return answer(request); });
    }

    FakeReply answer(const RecordedRequest& request) {
        const size_t n = ++queries_;
        if (n == lapse_at_) {
            lapsed_ = true;
            org_.reject_access_token(id_ + "-token");
        }
        const std::string token = request.bearer_token();
        const bool renewed = token.rfind("access-", 0) == 0;
        if ((renewed && !renewals_accepted_) || (!renewed && (lapsed_ || token != id_ + "-token")))
            return json_reply(401, nlohmann::json::array({{{"message", "Session expired or invalid"},
                                                           {"errorCode", "INVALID_SESSION_ID"}}}));
        auto found = answers_.find(request.params.at("q"));
        if (found == answers_.end())
            return json_reply(400, nlohmann::json::array(
                                       {{{"message", "no such query"}, {"errorCode", "MALFORMED_QUERY"}}}));
        return json_reply(200,
                          {{"totalSize", found->second.size()}, {"done", true}, {"records", found->second}});
    }

    AdminOrg admin_org() { return connected_admin_org(env_, db_.db(), id_); }

    std::vector<std::string> queries_sent() const {
        std::vector<std::string> out;
        for (const RecordedRequest& r : org_.requests())
            if (r.path == kQueryPath) out.push_back(r.params.at("q"));
        return out;
    }

    std::string status_of_connection() {
        auto guard = lock_db(db_.db());
        std::string status;
        (void)db_query(*guard, "SELECT status FROM connections WHERE id = ?1", {SqlValue(id_)},
                       [&](Statement& row) { status = row.column_text(0); });
        return status;
    }

    void answer_stale_audit() {
        answers_
            ["SELECT OwnerId, COUNT(Id) cnt, SUM(Amount) amt FROM Opportunity WHERE IsClosed = false AND "
             "CloseDate < TODAY GROUP BY OwnerId"] = {{{"OwnerId", "005A"}, {"cnt", 2}, {"amt", 1500}}};
        answers_
            ["SELECT Name, CloseDate, Amount FROM Opportunity WHERE IsClosed = false AND CloseDate < TODAY "
             "ORDER BY CloseDate ASC LIMIT 5"] = {
                {{"Name", "Acme"}, {"CloseDate", "2026-12-06"}, {"Amount", 1000}}};
        answers_
            ["SELECT OwnerId, COUNT(Id) cnt, SUM(Amount) amt FROM Opportunity WHERE IsClosed = false AND "
             "LastActivityDate < LAST_N_DAYS:90 GROUP BY OwnerId"] = {};
        answers_
            ["SELECT OwnerId, COUNT(Id) cnt FROM Account WHERE LastActivityDate < LAST_N_DAYS:90 GROUP BY "
             "OwnerId"] = {{{"OwnerId", "005B"}, {"cnt", 3}}};
        answers_
            ["SELECT Name, LastActivityDate FROM Account WHERE LastActivityDate < LAST_N_DAYS:90 ORDER BY "
             "LastActivityDate ASC LIMIT 5"] = {{{"Name", "Old Co"}, {"LastActivityDate", "2026-01-01"}}};
        answers_
            ["SELECT OwnerId, COUNT(Id) cnt FROM Contact WHERE LastActivityDate < LAST_N_DAYS:90 GROUP BY "
             "OwnerId"] = {};
        answers_["SELECT Id, Name FROM User WHERE Id IN ('005A', '005B')"] = {
            {{"Id", "005A"}, {"Name", "Ann"}}, {{"Id", "005B"}, {"Name", "Bo"}}};
    }

    testing::QueryTestDb db_;
    testing::FakeSalesforceOrg org_;
    SalesforceEnv env_;
    std::string id_;
    std::map<std::string, std::vector<nlohmann::json>> answers_;
    std::atomic<size_t> queries_{0};
    std::atomic<bool> lapsed_{false};
    size_t lapse_at_ = 0;
    bool renewals_accepted_ = true;
};

const char* const kStaleResult =
    R"({"inactive_days":90,"total_flags":5,"categories":[{"object_name":"Account","kind":"no_activity","record_count":3,)"
    R"("total_amount":null,"samples":[{"name":"Old Co","days_stale":349,"amount":null}]},{"object_name":"Opportunity",)"
    R"("kind":"overdue","record_count":2,"total_amount":1500.0,"samples":[{"name":"Acme","days_stale":10,"amount":1000.0}]}],)"
    R"("owners":[{"owner_id":"005B","owner_name":"Bo","record_count":3,"total_amount":null},)"
    R"({"owner_id":"005A","owner_name":"Ann","record_count":2,"total_amount":1500.0}],"skipped_objects":[]})";

TEST_F(AuditsOverHttpTest, ASessionRenewedMidAuditLeavesTheResultWhole) {
    connect("http-renewed", true);
    answer_stale_audit();
    lapse_at_ = 4;  // the Account count: after the Opportunity checks went through
    auto result = analyse_stale_records(admin_org(), kToday, 90, default_stale_objects());
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(json_record::to_compact_text(stale_records_to_json(*result)), kStaleResult);
    EXPECT_EQ(org_.count("POST", "/services/oauth2/token"), 1u);
    auto sent = queries_sent();
    ASSERT_EQ(sent.size(), 8u);  // seven queries, the lapsed one sent again after the renewal
    EXPECT_EQ(sent[3], sent[4]);
    EXPECT_EQ(status_of_connection(), "untested");  // as the row was made: not signed out
}

TEST_F(AuditsOverHttpTest, ASessionThatCannotBeRenewedFailsEveryAudit) {
    struct Case {
        std::string name;
        bool refresh_token;  // without one the session cannot be renewed; with one the renewal is refused
        size_t lapse_at;
        std::function<Status(const AdminOrg&)> run;
    };
    auto stale = [](const AdminOrg& org) -> Status {
        auto r = analyse_stale_records(org, kToday, 90, default_stale_objects());
        if (!r.ok()) return r.error();
        return ok_status();
    };
    auto inactive = [](const AdminOrg& org) -> Status {
        auto r = analyse_inactive_owners(org, default_inactive_owner_objects());
        if (!r.ok()) return r.error();
        return ok_status();
    };
    auto picklists = [](const AdminOrg& org) -> Status {
        auto r = analyse_picklist_hygiene(org, "Account");
        if (!r.ok()) return r.error();
        return ok_status();
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"http-stale-count", false, 4, stale},
        {"http-stale-sample", true, 2, stale},
        {"http-stale-lookup", true, 7, stale},
        {"http-inactive-users", false, 1, inactive},
        {"http-inactive-count", true, 3, inactive},
        {"http-picklist-field", false, 2, picklists},
    };
    // clang-format on
    for (const Case& c : cases) {
        queries_ = 0;
        lapsed_ = false;
        answers_.clear();
        connect(c.name, c.refresh_token);
        renewals_accepted_ = false;
        lapse_at_ = c.lapse_at;
        answer_stale_audit();
        answers_["SELECT Id, Name FROM User WHERE IsActive = false LIMIT 500"] = {
            {{"Id", "005X"}, {"Name", "Xi"}}};
        answers_["SELECT OwnerId, COUNT(Id) cnt FROM Account WHERE OwnerId IN ('005X') GROUP BY OwnerId"] =
            {};
        answers_["SELECT OwnerId, COUNT(Id) cnt FROM Contact WHERE OwnerId IN ('005X') GROUP BY OwnerId"] =
            {};
        answers_["SELECT Industry, COUNT(Id) cnt FROM Account WHERE Industry != null GROUP BY Industry"] = {};
        answers_["SELECT Rating, COUNT(Id) cnt FROM Account WHERE Rating != null GROUP BY Rating"] = {};
        org_.set_describe(
            "Account", {{"name", "Account"},
                        {"label", "Account"},
                        {"queryable", true},
                        {"fields", {picklist_field("Industry", "Tech"), picklist_field("Rating", "Hot")}}});
        Status status = c.run(admin_org());
        ASSERT_FALSE(status.ok()) << c.name;
        EXPECT_EQ(status.error().code, "SESSION_EXPIRED") << c.name << ": " << status.error().message;
        EXPECT_EQ(queries_.load(), c.lapse_at + (c.refresh_token ? 1 : 0)) << c.name;
        EXPECT_EQ(status_of_connection(), "error") << c.name;
    }
}

TEST_F(AuditsOverHttpTest, ARequestThatGetsNoReplyFailsTheAudit) {
    connect("http-silent", false);
    env_.http = make_curl_http_client({std::chrono::milliseconds(1000), std::chrono::milliseconds(500), 0});
    answer_stale_audit();
    org_.script("GET", kQueryPath, 2,
                FakeReply{200, "{}", "application/json", std::chrono::milliseconds(5000)});
    auto result = analyse_stale_records(admin_org(), kToday, 90, default_stale_objects());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, "API_ERROR");
    EXPECT_EQ(result.error().message.rfind("SOQL request failed: ", 0), 0u) << result.error().message;
    EXPECT_EQ(queries_sent().size(), 2u);
}

// The owner-name lookups of a large audit are sent together; each group's names still land on its own
// owners, and the owners keep the audit's order.
TEST_F(AuditsOverHttpTest, OwnerLookupsGoAtOnceAndNamesKeepTheirOwners) {
    connect("http-lookups", false);
    std::vector<nlohmann::json> owners;
    std::vector<std::string> lookups;
    for (size_t start = 0; start < 450; start += 200) {
        std::string list;
        std::vector<nlohmann::json> users;
        for (size_t i = start; i < std::min<size_t>(start + 200, 450); ++i) {
            const std::string id = "005x" + std::to_string(i);
            owners.push_back({{"OwnerId", id}, {"cnt", 1000 - i}});
            users.push_back({{"Id", id}, {"Name", "User " + std::to_string(i)}});
            list += (i > start ? ", '" : "'") + id + "'";
        }
        lookups.push_back("SELECT Id, Name FROM User WHERE Id IN (" + list + ")");
        answers_[lookups.back()] = users;
    }
    answers_
        ["SELECT OwnerId, COUNT(Id) cnt FROM Account WHERE LastActivityDate < LAST_N_DAYS:90 GROUP BY "
         "OwnerId"] = owners;
    answers_
        ["SELECT Name, LastActivityDate FROM Account WHERE LastActivityDate < LAST_N_DAYS:90 ORDER BY "
         "LastActivityDate ASC LIMIT 5"] = {};
    // Each lookup waits (up to two seconds) until every lookup has arrived.
    std::mutex mutex;
    std::condition_variable arrived;
    size_t in_flight = 0, most_in_flight = 0;
    org_.on("GET", kQueryPath, [&](const RecordedRequest& request) {
        if (request.params.at("q").rfind("SELECT Id, Name FROM User", 0) == 0) {
            std::unique_lock lock(mutex);
            most_in_flight = std::max(most_in_flight, ++in_flight);
            arrived.notify_all();
            arrived.wait_for(lock, std::chrono::seconds(2), [&] { return in_flight >= lookups.size(); });
        }
        return answer(request);
    });
    auto result = analyse_stale_records(admin_org(), kToday, 90, {"Account"});
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(most_in_flight, lookups.size());
    ASSERT_EQ(result->owners.size(), 450u);
    for (size_t i = 0; i < 450; ++i) {
        EXPECT_EQ(result->owners[i].owner_id, "005x" + std::to_string(i));
        EXPECT_EQ(result->owners[i].owner_name, "User " + std::to_string(i));
    }
}

TEST_F(AuditsOverHttpTest, TheDailyRequestLimitFailsTheAuditInSalesforcesWords) {
    // The limit is the org's, not the object's: the audit must not read it as an object it cannot see.
    connect("http-limit", true);
    answer_stale_audit();
    org_.script("GET", kQueryPath, 3,
                json_reply(403, nlohmann::json::array({{{"message", "TotalRequests Limit exceeded."},
                                                        {"errorCode", "REQUEST_LIMIT_EXCEEDED"}}})));
    auto failed = analyse_stale_records(admin_org(), kToday, 90, default_stale_objects());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, "API_ERROR");
    EXPECT_NE(failed.error().message.find("REQUEST_LIMIT_EXCEEDED: TotalRequests Limit exceeded."),
              std::string::npos)
        << failed.error().message;
    EXPECT_EQ(queries_sent().size(), 3u);
}

TEST_F(AuditsOverHttpTest, AnOutageFailsTheAuditInsteadOfSkippingObjects) {
    // A failing org (5xx on a query) and a failing token endpoint both end the audit with the error.
    connect("http-outage", true);
    answer_stale_audit();
    org_.script("GET", kQueryPath, 3, json_reply(503, nlohmann::json::array({{{"message", "down"}}})));
    auto failed = analyse_stale_records(admin_org(), kToday, 90, default_stale_objects());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, "API_ERROR");
    EXPECT_TRUE(failed.error().message.starts_with("SOQL failed (503 ")) << failed.error().message;
    EXPECT_EQ(queries_sent().size(), 3u);

    queries_ = 0;
    answers_.clear();
    connect("http-refresh-outage", true);
    answer_stale_audit();
    lapse_at_ = 2;
    org_.script("POST", "/services/oauth2/token", 1, json_reply(503, {{"error", "unavailable"}}));
    auto unrenewed = analyse_stale_records(admin_org(), kToday, 90, default_stale_objects());
    ASSERT_FALSE(unrenewed.ok());
    EXPECT_EQ(unrenewed.error().code, "API_ERROR");
    EXPECT_TRUE(unrenewed.error().message.starts_with(
        "Salesforce's sign-in service did not answer as expected (503 "))
        << unrenewed.error().message;
    EXPECT_EQ(status_of_connection(), "untested");  // an outage does not sign the org out
}

}  // namespace
}  // namespace quorvel
