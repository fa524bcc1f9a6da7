// The connection test (versions list plus an authenticated call) and the org statistics, each part of
// which fails on its own.
#include "fixture.h"
#include "salesforce/connection_test.h"
#include "salesforce/org_stats.h"

namespace quorvel::testing {
namespace {

using ConnectionTestTest = SalesforceTest;

TEST_F(ConnectionTestTest, VersionsInReplyOrderMarkTheRowConnected) {
    connect();
    {
        // The guard lives in its own block so that the lock is given up before test_connection
        // works on the same handle. The status is moved off 'connected' first, since connect()
        // inserts the row with that value and the check at the end would otherwise prove nothing.
        auto guard = lock_db(db_);
        ASSERT_TRUE(
            db_execute(*guard, "UPDATE connections SET status = 'untested' WHERE id = ?1", {SqlValue(id_)})
                .ok());
    }
    // The second entry carries an extra key, x, which must not disturb the parse; only the version
    // strings come back, in reply order.
    org_.set_versions(nlohmann::json::parse(
        R"([{"label":"a","url":"/1","version":"60.0"},{"label":"b","url":"/2","version":"61.0","x":1},{"label":"c","url":"/3","version":"62.0"}])"));
    auto result = test_connection(env_, db_, id_);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(
        connection_test_result_to_json(*result).dump(),
        R"({"success":true,"username":null,"api_versions":["60.0","61.0","62.0"],"message":"Connection successful"})");
    EXPECT_EQ(status_of(id_), "connected");
    EXPECT_EQ(last_tested_of(id_), now_.load());
    auto requests = org_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/services/data/");
    EXPECT_EQ(requests[1].target, "/services/data/v62.0/");
}

TEST_F(ConnectionTestTest, ErrorStatusIsAnAnswerAndMarksTheRow) {
    connect();
    // The third argument is the turn the reply is meant for, so the first GET of this path gets
    // the 403.
    org_.script("GET", "/services/data/", 1, FakeReply{403, "nope", "text/plain", {}});
    auto result = test_connection(env_, db_, id_);
    // An HTTP error status is still an answer from the org, so the command succeeds and the
    // failure is carried in the success flag and message. The message joins the status text with
    // the reply body.
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(result->success);
    EXPECT_TRUE(result->api_versions.empty());
    EXPECT_EQ(result->message, "Connection failed (403 Forbidden): nope");
    EXPECT_EQ(status_of(id_), "error");
    EXPECT_EQ(last_tested_of(id_), now_.load());
}

TEST_F(ConnectionTestTest, UnreadableVersionsFailTheCommandAndLeaveTheRow) {
    connect();
    // The first body is an object where a list is expected; the second is a list whose entry has
    // no version.
    for (const char* body : {R"({"version":"62.0"})", R"([{"label":"a","url":"/1"}])"}) {
        org_.set_versions(nlohmann::json::parse(body));
        auto result = test_connection(env_, db_, id_);
        ASSERT_FALSE(result.ok()) << body;
        EXPECT_EQ(result.error().code, "API_ERROR");
    }
    EXPECT_EQ(status_of(id_), "connected");
    // add_connection leaves last_tested out of its insert, so an empty value here shows that
    // neither failed attempt wrote to the row.
    EXPECT_EQ(last_tested_of(id_), std::nullopt);
}

TEST_F(ConnectionTestTest, RevokedTokenDoesNotPass) {
    // The stored token has an hour left by the local clock, so only the org's refusal can reveal
    // that it is dead. connect() also makes the org accept it, which is why the rejection has to
    // come afterwards. With an empty list of refresh tokens the refresh fails as well, and the
    // session ends as expired.
    connect("revoked", "refresh-0", 3600);
    org_.reject_access_token("revoked");
    org_.accept_only_refresh_tokens({});
    auto result = test_connection(env_, db_, id_);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, "SESSION_EXPIRED");
    EXPECT_EQ(status_of(id_), "error");
}

using OrgStatsTest = SalesforceTest;

TEST_F(OrgStatsTest, CountsAndDailyLimits) {
    connect();
    org_.on("GET", "/services/data/v62.0/query", [](const RecordedRequest& request) {
        std::string q = request.params.at("q");
        // The reply depends on the exact query text, so a changed query for accounts or contacts
        // would fall through to 9 and show up in the counts.
        uint64_t n = q == "SELECT COUNT() FROM Account" ? 7 : q == "SELECT COUNT() FROM Contact" ? 8 : 9;
        return FakeReply{
            200,
            nlohmann::json{{"totalSize", n}, {"done", true}, {"records", nlohmann::json::array()}}.dump(),
            "application/json",
            {}};
    });
    auto stats = org_stats_to_json(get_org_stats(env_, db_, id_));
    // The comparison is made on the dumped text, so key order is checked along with the values.
    EXPECT_EQ(stats.dump(), R"({"connection_id":")" + id_ +
                                R"(","accounts":7,"contacts":8,"opportunities":9,"daily_api_max":15000,)"
                                R"("daily_api_remaining":14000,"errors":[]})");
}

// Without connect() there is no row or token for id_, so the three counts and the limits each add
// their own error, in that fixed order.
TEST_F(OrgStatsTest, EveryPartFailsOnItsOwn) {
    auto stats = get_org_stats(env_, db_, id_);
    EXPECT_FALSE(stats.accounts || stats.contacts || stats.opportunities || stats.daily_api_max);
    ASSERT_EQ(stats.errors.size(), 4u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that leaves the rest of the message open.
    EXPECT_EQ(stats.errors[0].rfind("Account count: ", 0), 0u);
    EXPECT_EQ(stats.errors[1].rfind("Contact count: ", 0), 0u);
    EXPECT_EQ(stats.errors[2].rfind("Opportunity count: ", 0), 0u);
    EXPECT_EQ(stats.errors[3].rfind("Limits: ", 0), 0u);
}

TEST_F(OrgStatsTest, LimitsReplies) {
    connect();
    // With no records the counts succeed with 0, which leaves the limits reply as the only source
    // of errors.
    org_.set_query_records({});
    // A reply without DailyApiRequests leaves max empty and is no error. One that has Max but
    // lacks Remaining is an error, and its Max of 5 is dropped too.
    struct Case {
        FakeReply reply;
        std::optional<int64_t> max;
        std::vector<std::string> errors;
    };
    // clang-format off
    const Case cases[] = {
        {{200, R"({"Other":{}})", "application/json", {}}, std::nullopt, {}},
        {{403, "denied", "text/plain", {}}, std::nullopt, {"Limits: Limits failed: denied"}},
        {{200, R"({"DailyApiRequests":{"Max":5}})", "application/json", {}}, std::nullopt, {"Limits: Limits parse failed: missing field `Remaining`"}},
        {{200, R"({"DailyApiRequests":{"Max":5,"Remaining":4}})", "application/json", {}}, 5, {}},
    };
    // clang-format on
    size_t n = 0;
    for (const auto& c : cases) {
        // Turns are counted over the whole test and each pass asks for the limits once, so pass n
        // is answered by the reply scripted for turn n.
        org_.script("GET", "/services/data/v62.0/limits/", ++n, c.reply);
        auto stats = get_org_stats(env_, db_, id_);
        EXPECT_EQ(stats.accounts, 0u);
        EXPECT_EQ(stats.daily_api_max, c.max) << c.reply.body;
        EXPECT_EQ(stats.errors, c.errors) << c.reply.body;
    }
}

}  // namespace
}  // namespace quorvel::testing
