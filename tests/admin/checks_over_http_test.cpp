// The org checks over real HTTP against the loopback fake org: the org's own refusal (a 400) costs only
// the refused check, while a session that lapses and cannot be renewed fails the check instead of
// reading as a clean org, also at a query whose refusal would be ignored.
#include "admin/data_quality.h"
#include "admin/referential_gaps.h"
#include "admin/team_play.h"
#include "query/query_test_db.h"
#include "support/fake_org_connection.h"
#include "support/fake_salesforce.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace quorvel {
namespace {

using testing::FakeReply;
using testing::json_reply;
using testing::kQueryPath;
using testing::RecordedRequest;

// Answers the texts of `answers_` and refuses every other one with a 400; from the `lapse_at_`-th query
// on the token is refused, and there is no refresh token to renew it.
class ChecksOverHttpTest : public ::testing::Test {
  protected:
    void connect(const std::string& id) {
        id_ = id;
        env_ = testing::connect_fake_org(org_, db_.db(), id);
        org_.on("GET", kQueryPath, [this](const RecordedRequest& request) {
            if (++queries_ == lapse_at_) org_.reject_access_token(id_ + "-token");
            if (queries_ >= lapse_at_ || request.bearer_token() != id_ + "-token")
                return json_reply(401, nlohmann::json::array({{{"message", "Session expired or invalid"},
                                                               {"errorCode", "INVALID_SESSION_ID"}}}));
            auto found = answers_.find(request.params.at("q"));
            if (found == answers_.end())
                return json_reply(
                    400, nlohmann::json::array({{{"message", "sObject type 'Lead' is not supported."},
                                                 {"errorCode", "INVALID_TYPE"}}}));
            return json_reply(
                200, {{"totalSize", found->second.size()}, {"done", true}, {"records", found->second}});
        });
    }

    AdminOrg admin_org() { return connected_admin_org(env_, db_.db(), id_); }

    testing::QueryTestDb db_;
    testing::FakeSalesforceOrg org_;
    SalesforceEnv env_;
    std::string id_;
    std::map<std::string, std::vector<nlohmann::json>> answers_;
    std::atomic<size_t> queries_{0};
    size_t lapse_at_ = 1000;
};

TEST_F(ChecksOverHttpTest, TheOrgsRefusalSkipsOnlyTheRefusedObject) {
    connect("http-quality-refused");
    answers_["SELECT COUNT(Id) cnt FROM Contact WHERE Email = null"] = {{{"cnt", 1}}};
    answers_["SELECT Name FROM Contact WHERE Email = null ORDER BY Name LIMIT 5"] = {{{"Name", "Ann"}}};
    answers_["SELECT Name, Email FROM Contact WHERE Email != null LIMIT 5000"] = {
        {{"Name", "Bo"}, {"Email", "bo@x"}}};
    answers_["SELECT COUNT(Id) cnt FROM Contact WHERE Email = null AND Phone = null AND MobilePhone = null"] =
        {{{"cnt", 0}}};
    auto result = analyse_data_quality(admin_org());
    ASSERT_TRUE(result.ok()) << result.error().to_text();
    EXPECT_EQ(
        json_record::to_compact_text(data_quality_result_to_json(*result)),
        R"({"total_issues":2,"issues":[{"object_name":"Contact","kind":"missing_email","label":"Contacts with no email",)"
        R"("record_count":1,"samples":["Ann"]},{"object_name":"Contact","kind":"malformed_email",)"
        R"("label":"Contacts with a malformed email","record_count":1,"samples":["Bo <bo@x>"]}],"skipped_objects":["Lead"]})");
}

TEST_F(ChecksOverHttpTest, ASessionThatCannotBeRenewedFailsEachCheck) {
    const std::string team_ids = "'005A'";
    struct Case {
        std::string name;
        size_t lapse_at;
        std::function<Status(const AdminOrg&)> run;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"http-quality", 3, [](const AdminOrg& org) -> Status { auto r = analyse_data_quality(org); return r.ok() ? ok_status() : Status(r.error()); }},
        {"http-gaps", 2, [](const AdminOrg& org) -> Status { auto r = analyse_referential_gaps(org); return r.ok() ? ok_status() : Status(r.error()); }},
        {"http-team", 5, [](const AdminOrg& org) -> Status { auto r = team_state_of_play(org, {"005A"}); return r.ok() ? ok_status() : Status(r.error()); }},
    };
    // clang-format on
    for (const Case& c : cases) {
        queries_ = 0;
        answers_.clear();
        connect(c.name);
        lapse_at_ = c.lapse_at;
        // Every query answered with nothing found: without the lapse each check would read as clean.
        for (const char* cnt : {"SELECT COUNT(Id) cnt FROM Contact WHERE Email = null",
                                "SELECT COUNT(Id) cnt FROM Lead WHERE Email = null"})
            answers_[cnt] = {{{"cnt", 0}}};
        for (const ReferentialGapSpec& spec : referential_gap_specs())
            answers_[std::string("SELECT COUNT(Id) cnt FROM ") + spec.object_name + " WHERE " +
                     spec.condition] = {{{"cnt", 0}}};
        for (const char* condition : {"IsClosed = false", "IsClosed = false AND CloseDate < TODAY",
                                      "IsWon = true AND CloseDate = THIS_QUARTER",
                                      "IsClosed = false AND LastActivityDate < LAST_N_DAYS:30"})
            answers_[std::string("SELECT OwnerId, COUNT(Id) cnt, SUM(Amount) amt FROM Opportunity WHERE ") +
                     condition + " AND OwnerId IN (" + team_ids + ") GROUP BY OwnerId"] = {};
        Status status = c.run(admin_org());
        ASSERT_FALSE(status.ok()) << c.name;
        EXPECT_EQ(status.error().code, "SESSION_EXPIRED") << c.name << ": " << status.error().message;
        EXPECT_EQ(queries_.load(), c.lapse_at) << c.name;
    }
}

}  // namespace
}  // namespace quorvel
