// A push against an org that refuses some rows with UNABLE_TO_LOCK_ROW: each is sent again alone after a
// pause, at most twice, and ends as its last answer says.
#include "push_rows.h"
#include "salesforce/fixture.h"
#include "sync/lock_retry.h"
#include "sync/sync_push.h"
#include "sync/unconfirmed_writes.h"

#include <map>

namespace quorvel::testing {
namespace {

const std::string kLockedComposite = "/services/data/v62.0/composite/sobjects/";

class LockRetryTest : public SalesforceTest {
  protected:
    void SetUp() override {
        SalesforceTest::SetUp();
        env_.pause = [this](std::chrono::milliseconds wait) { pauses_.push_back(wait); };
    }

    // The org refuses a record named `name` for a locked row its first `times` sends.
    void lock(const std::string& name, int times) { locks_[name] = times; }
    void refuse_locked_rows() {
        org_.reject_composite_records([this](const nlohmann::json& record) -> std::optional<nlohmann::json> {
            const std::string name = record.value("Name", "");
            auto it = locks_.find(name);
            if (it == locks_.end() || it->second == 0) return std::nullopt;
            --it->second;
            return nlohmann::json::array({{{"statusCode", "UNABLE_TO_LOCK_ROW"},
                                           {"message", "unable to obtain exclusive access to this record"},
                                           {"fields", nlohmann::json::array()}}});
        });
    }

    Result<SyncResult> push(std::vector<DiffRow> rows) {
        DiffResult d;
        d.object_name = "Account";
        d.connection_id = id_;
        d.rows = std::move(rows);
        d.total_rows = d.rows.size();
        SyncPushDeps deps;
        int ids = 0;
        deps.new_id = [&ids] { return "id-" + std::to_string(++ids); };
        return run_sync_push(env_, db_, std::move(d), std::nullopt, std::nullopt, deps);
    }

    std::map<std::string, int> locks_;
    std::vector<std::chrono::milliseconds> pauses_;
};

TEST_F(LockRetryTest, LockedRowsAreSentAgainAloneAtMostTwice) {
    connect();
    lock("Once", 1);
    lock("Always", 5);
    refuse_locked_rows();
    auto result = push(
        {new_row(2, {{"Name", "Once"}}), new_row(3, {{"Name", "Always"}}), new_row(4, {{"Name", "Free"}})});
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_EQ(result->results.size(), 3u);
    EXPECT_TRUE(result->results[0].success);
    EXPECT_TRUE(result->results[0].id.has_value());
    EXPECT_FALSE(result->results[1].success);
    EXPECT_EQ(result->results[1].error_code, "UNABLE_TO_LOCK_ROW");
    EXPECT_EQ(result->results[1].error_message, "unable to obtain exclusive access to this record");
    EXPECT_TRUE(result->results[2].success);
    EXPECT_EQ(result->success_count, 2u);

    // The chunk, then "Once" again, then "Always" twice; each retry carries its record alone.
    ASSERT_EQ(org_.count("POST", kLockedComposite), 4u);
    std::vector<std::string> sent;
    for (const auto& record : org_.composite_records())
        sent.push_back(record.value("Name", ""));
    EXPECT_EQ(sent, (std::vector<std::string>{"Once", "Always", "Free", "Once", "Always", "Always"}));
    EXPECT_EQ(pauses_, std::vector<std::chrono::milliseconds>(3, kLockRetryPause));
    EXPECT_EQ(locks_["Always"], 2);
}

TEST_F(LockRetryTest, ARetryWhoseAnswerIsLostLeavesTheRowNotConfirmed) {
    connect();
    lock("Busy", 1);
    refuse_locked_rows();
    org_.lose_composite_reply("POST", 2);
    auto result = push({new_row(2, {{"Name", "Busy"}}), new_row(3, {{"Name", "Free"}})});
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_EQ(result->results.size(), 2u);
    EXPECT_FALSE(result->results[0].success);
    EXPECT_EQ(result->results[0].error_code, kNotConfirmedCode);
    EXPECT_NE(result->results[0].error_message->find("it may have written this record"), std::string::npos)
        << *result->results[0].error_message;
    EXPECT_TRUE(result->results[1].success);
    EXPECT_EQ(org_.count("POST", kLockedComposite), 2u);
}

TEST(LockRetryRuleTest, OnlyALockedRowIsRetried) {
    CompositeRecordResult locked{std::nullopt, false, {{"UNABLE_TO_LOCK_ROW", "locked", {}}}};
    CompositeRecordResult other{std::nullopt, false, {{"REQUIRED_FIELD_MISSING", "Name", {"Name"}}}};
    CompositeRecordResult written{std::string("001A"), true, {}};
    EXPECT_TRUE(refused_for_locked_row(locked));
    EXPECT_FALSE(refused_for_locked_row(other));
    EXPECT_FALSE(refused_for_locked_row(written));
}

}  // namespace
}  // namespace quorvel::testing
