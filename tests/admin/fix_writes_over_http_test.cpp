// Bulk-fix writes over real HTTP against the loopback fake org: a session that lapses at the third chunk,
// or a 500 from the composite endpoint there, answers the 400 records Salesforce confirmed with the rest
// reported as not confirmed, and the history holds a row for each of the 600.
#include "admin/bulk_fixes.h"
#include "admin/fix_writes.h"
#include "query/query_test_db.h"
#include "support/fake_org_connection.h"
#include "support/fake_salesforce.h"
#include "sync/sync_history.h"

#include <gtest/gtest.h>

#include <regex>

namespace quorvel {
namespace {

using testing::FakeReply;
using testing::json_reply;
using testing::kQueryPath;
using testing::RecordedRequest;

const std::string kCompositePath = "/services/data/v62.0/composite/sobjects/";

class FixWritesOverHttpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        env_ = testing::connect_fake_org(org_, db_.db(), "c1");
        org_.on("GET", kQueryPath, [this](const RecordedRequest& request) { return answer(request); });
    }

    // The preview lists 600 open deals; a re-check answers every id it names, unless the session lapsed.
    FakeReply answer(const RecordedRequest& request) {
        const std::string soql = request.params.at("q");
        if (soql.rfind("SELECT Id FROM Opportunity WHERE Id IN (", 0) == 0 && ++rechecks_ == lapse_at_)
            org_.reject_access_token("c1-token");
        if (request.bearer_token() != "c1-token" || (lapse_at_ && rechecks_ >= lapse_at_))
            return json_reply(401, nlohmann::json::array({{{"message", "Session expired or invalid"},
                                                           {"errorCode", "INVALID_SESSION_ID"}}}));
        nlohmann::json records = nlohmann::json::array();
        if (soql.rfind("SELECT Id, Name FROM Opportunity", 0) == 0) {
            for (int i = 0; i < 600; ++i)
                records.push_back({{"Id", "006" + std::to_string(100000 + i)}, {"Name", "Deal"}});
        } else {
            static const std::regex quoted("'([^']*)'");
            for (std::sregex_iterator it(soql.begin(), soql.end(), quoted), end; it != end; ++it)
                records.push_back({{"Id", (*it)[1].str()}});
        }
        return json_reply(200, {{"totalSize", records.size()}, {"done", true}, {"records", records}});
    }

    Result<WriteSummary> close_all_overdue() {
        AdminOrg org = connected_admin_org(env_, db_.db(), "c1");
        auto taken = preview_stale_close(org, "overdue", 90);
        if (!taken.ok()) return std::move(taken).error();
        previews_.remember("c1", FixPurpose::FieldUpdate, *taken);
        std::vector<std::string> ids;
        for (const PreviewRow& row : taken->preview.records)
            ids.push_back(row.id);
        FixWrite write{"c1", "Opportunity", ids, FixPurpose::FieldUpdate, [](const std::string& id) {
                           return RecordJson{{"Id", id}, {"StageName", "Closed Lost"}};
                       }};
        return apply_previewed_write(org, db_.db(), previews_, write);
    }

    void expect_cut_at_third_chunk(const Result<WriteSummary>& summary, const std::string& reason,
                                   const std::string& code) {
        ASSERT_TRUE(summary.ok()) << summary.error().message;
        EXPECT_EQ(summary->succeeded, 400u);
        EXPECT_EQ(summary->failed, 200u);
        ASSERT_EQ(summary->errors.size(), 1u);
        EXPECT_EQ(summary->errors[0].rfind("200 records were not confirmed by Salesforce: " + reason, 0), 0u)
            << summary->errors[0];
        auto history = list_sync_history(db_.db(), std::nullopt);
        ASSERT_TRUE(history.ok());
        ASSERT_EQ(history->size(), 1u);
        EXPECT_EQ(history->at(0).status, "partial");
        EXPECT_EQ(history->at(0).records_modified, 400);
        EXPECT_EQ(db_.count("SELECT COUNT(*) FROM sync_record_results WHERE success = 1"), 400);
        EXPECT_EQ(db_.count("SELECT COUNT(*) FROM sync_record_results WHERE success = 0 AND error_code = ?1",
                            {code}),
                  200);
    }

    testing::FakeSalesforceOrg org_;
    testing::QueryTestDb db_;
    SalesforceEnv env_;
    FixPreviewStore previews_;
    size_t rechecks_ = 0;
    size_t lapse_at_ = 0;
};

TEST_F(FixWritesOverHttpTest, ARefusalOnTheThirdChunkAnswersWhatWasConfirmed) {
    org_.script("PATCH", kCompositePath, 3,
                FakeReply{400, R"([{"message":"boom"}])", "application/json", {}});
    auto summary = close_all_overdue();
    expect_cut_at_third_chunk(summary, "Composite update failed (400 Bad Request)", "API_ERROR");
    ASSERT_TRUE(summary.ok() && !summary->errors.empty());
    EXPECT_EQ(summary->errors[0].find("may have written"), std::string::npos) << summary->errors[0];
    // The three chunks were sent; only the first two were confirmed.
    EXPECT_EQ(org_.count("PATCH", kCompositePath), 3u);
    const auto written = org_.composite_records();
    ASSERT_EQ(written.size(), 400u);
    EXPECT_EQ(written[0].at("StageName"), "Closed Lost");
}

TEST_F(FixWritesOverHttpTest, AnAnswerLostAtTheThirdChunkSaysSalesforceMayHaveWrittenIt) {
    org_.lose_composite_reply("PATCH", 3);
    auto summary = close_all_overdue();
    expect_cut_at_third_chunk(summary, "the connection to Salesforce broke before its answer came",
                              "NOT_CONFIRMED");
    ASSERT_TRUE(summary.ok() && !summary->errors.empty());
    EXPECT_TRUE(summary->errors[0].ends_with(" - it may have written them")) << summary->errors[0];
    EXPECT_EQ(org_.composite_records().size(), 600u) << "Salesforce saved the third chunk";
}

TEST_F(FixWritesOverHttpTest, ASessionLapsingAtTheThirdChunkStopsBeforeItIsSent) {
    lapse_at_ = 3;
    expect_cut_at_third_chunk(close_all_overdue(), "", "SESSION_EXPIRED");
    EXPECT_EQ(org_.count("PATCH", kCompositePath), 2u);
}

}  // namespace
}  // namespace quorvel
