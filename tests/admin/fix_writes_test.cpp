// The bulk-fix writes against a scripted org with every batch recorded: only ids a preview listed are
// written, each chunk re-checked against its preview's condition first, one run of the sync history per
// write, and a run cut short answering what Salesforce confirmed.
#include "admin/fix_writes.h"
#include "admin/bulk_fixes.h"
#include "admin/soql_text.h"
#include "query/query_test_db.h"
#include "support/scripted_org.h"
#include "sync/sync_history.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::ScriptedOrg;

const std::string kOverdue = "IsClosed = false AND CloseDate < TODAY";

std::vector<std::string> deal_ids(size_t n) {
    std::vector<std::string> ids;
    for (size_t i = 0; i < n; ++i)
        ids.push_back("006" + std::to_string(100000 + i));
    return ids;
}

std::vector<RecordJson> id_rows(const std::vector<std::string>& ids) {
    std::vector<RecordJson> rows;
    for (const std::string& id : ids)
        rows.push_back({{"Id", id}, {"Name", "Deal " + id}});
    return rows;
}

class FixWritesTest : public ::testing::Test {
  protected:
    void SetUp() override { db_.add_connection("c1"); }

    // Scripts the overdue preview over `ids` and takes it, as the preview command does.
    void preview(const std::vector<std::string>& ids) {
        scripted_.answer(
            "SELECT Id, Name FROM Opportunity WHERE " + kOverdue + " ORDER BY CloseDate ASC LIMIT 2001",
            id_rows(ids));
        auto taken = preview_stale_close(scripted_.org(), "overdue", 90);
        ASSERT_TRUE(taken.ok()) << taken.error().message;
        previews_.remember("c1", FixPurpose::FieldUpdate, *taken);
    }

    // Scripts the re-checks of `ids` in groups of 200, answering those not in `gone`.
    void recheck(const std::vector<std::string>& ids, const std::set<std::string>& gone = {}) {
        for (size_t start = 0; start < ids.size(); start += 200) {
            std::vector<std::string> group(ids.begin() + start,
                                           ids.begin() + std::min(ids.size(), start + 200));
            std::vector<std::string> kept;
            for (const std::string& id : group)
                if (!gone.count(id)) kept.push_back(id);
            scripted_.answer(recheck_text(group), id_rows(kept));
        }
    }

    static std::string recheck_text(const std::vector<std::string>& group) {
        return "SELECT Id FROM Opportunity WHERE Id IN (" + quoted_id_groups(group, group.size()).at(0) +
               ") AND " + kOverdue;
    }

    Result<WriteSummary> close_as_lost(std::vector<std::string> ids) {
        FixWrite write{"c1", "Opportunity", std::move(ids), FixPurpose::FieldUpdate,
                       [](const std::string& id) {
                           return RecordJson{{"Id", id}, {"StageName", "Closed Lost"}};
                       }};
        FixWriteDeps deps;
        deps.now = [] { return 1700000000; };
        return apply_previewed_write(scripted_.org(), db_.db(), previews_, write, deps);
    }

    std::vector<std::string> written_ids() const {
        std::vector<std::string> out;
        for (const auto& batch : scripted_.writes())
            for (const RecordJson& record : batch)
                out.push_back(record.at("Id").get<std::string>());
        return out;
    }

    testing::QueryTestDb db_;
    ScriptedOrg scripted_;
    FixPreviewStore previews_;
};

TEST_F(FixWritesTest, OnlyListedIdsAreWrittenInChunksOf200AsOneHistoryRun) {
    const auto ids = deal_ids(450);
    preview(ids);
    recheck(ids);
    auto summary = close_as_lost(ids);
    ASSERT_TRUE(summary.ok()) << summary.error().message;
    EXPECT_EQ(summary->succeeded, 450u);
    EXPECT_EQ(summary->failed, 0u);
    const auto batches = scripted_.writes();
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].size(), 200u);
    EXPECT_EQ(batches[2].size(), 50u);
    EXPECT_EQ(batches[0][0].dump(), R"({"Id":"006100000","StageName":"Closed Lost"})");
    EXPECT_EQ(written_ids(), ids);

    auto history = list_sync_history(db_.db(), std::nullopt);
    ASSERT_TRUE(history.ok());
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ(history->at(0).status, "success");
    EXPECT_EQ(history->at(0).object_name, "Opportunity");
    EXPECT_EQ(history->at(0).records_modified, 450);
    EXPECT_EQ(
        db_.count("SELECT COUNT(*) FROM sync_record_results WHERE success = 1 AND operation = 'update'"),
        450);
}

TEST_F(FixWritesTest, AnIdNoPreviewListedIsRefusedAndNothingIsSent) {
    preview(deal_ids(3));
    auto ids = deal_ids(3);
    ids.push_back("006EVIL");
    auto refused = close_as_lost(ids);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, "VALIDATION_ERROR");
    EXPECT_EQ(refused.error().message,
              "1 of 4 records were not listed by a preview; preview again before writing");
    EXPECT_TRUE(scripted_.writes().empty());
    EXPECT_EQ(scripted_.asked().size(), 1u);  // the preview alone
    EXPECT_EQ(db_.count("SELECT COUNT(*) FROM sync_history"), 0);

    // Another purpose's preview does not vouch for a field update, nor another connection's.
    FixPreviewStore others;
    auto taken = preview_stale_close(scripted_.org(), "overdue", 90);
    ASSERT_TRUE(taken.ok());
    others.remember("c1", FixPurpose::OwnerReassignment, *taken);
    others.remember("c2", FixPurpose::FieldUpdate, *taken);
    EXPECT_EQ(others.conditions_for("c1", FixPurpose::FieldUpdate, "Opportunity", {"006100000"}).at(0),
              std::nullopt);
    EXPECT_EQ(others.conditions_for("c2", FixPurpose::FieldUpdate, "opportunity", {"006100000"}).at(0),
              std::nullopt);

    auto none = close_as_lost({});
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none->succeeded + none->failed, 0u);
    EXPECT_TRUE(scripted_.writes().empty());
}

TEST_F(FixWritesTest, ADealWonSinceThePreviewStaysWon) {
    const auto ids = deal_ids(5);
    preview(ids);
    recheck(ids, {"006100001", "006100003"});
    auto summary = close_as_lost(ids);
    ASSERT_TRUE(summary.ok()) << summary.error().message;
    EXPECT_EQ(summary->succeeded, 3u);
    EXPECT_EQ(summary->failed, 2u);
    EXPECT_EQ(summary->errors, (std::vector<std::string>{kChangedSincePreview, kChangedSincePreview}));
    EXPECT_EQ(written_ids(), (std::vector<std::string>{"006100000", "006100002", "006100004"}));
    EXPECT_EQ(scripted_.asked().at(1), recheck_text(ids));
    auto history = list_sync_history(db_.db(), std::nullopt);
    ASSERT_TRUE(history.ok());
    EXPECT_EQ(history->at(0).status, "partial");
    EXPECT_EQ(
        db_.count(
            "SELECT COUNT(*) FROM sync_record_results WHERE salesforce_id = '006100001' AND success = 0 "
            "AND error_message = ?1",
            {std::string(kChangedSincePreview)}),
        1);
}

TEST_F(FixWritesTest, AFailedThirdChunkAnswersTheConfirmedFourHundredAndReportsTheRest) {
    // clang-format off
    const std::pair<AppError, std::string> stops[] = {
        {make_app_error("API_ERROR", "Composite update failed (500): boom"), "API_ERROR"},
        {make_app_error("SESSION_EXPIRED", "Session expired"), "SESSION_EXPIRED"},
    };
    // clang-format on
    for (const auto& [error, code] : stops) {
        testing::QueryTestDb db;
        db.add_connection("c1");
        ScriptedOrg scripted;
        scripted_ = scripted;
        const auto ids = deal_ids(600);
        preview(ids);
        recheck(ids);
        scripted_.on_write([error = error](size_t call, const std::vector<RecordJson>& records) {
            CompositeWriteOutcome outcome;
            if (call == 3) {
                outcome.error = error;
                return outcome;
            }
            for (const RecordJson& record : records)
                outcome.results.push_back({record.at("Id").get<std::string>(),
                                           call != 2 || record != records[0],
                                           {{"FIELD_CUSTOM_VALIDATION_EXCEPTION", "Stage is locked", {}}}});
            return outcome;
        });
        FixWrite write{"c1", "Opportunity", ids, FixPurpose::FieldUpdate, [](const std::string& id) {
                           return RecordJson{{"Id", id}, {"StageName", "Closed Lost"}};
                       }};
        auto summary = apply_previewed_write(scripted_.org(), db.db(), previews_, write);
        ASSERT_TRUE(summary.ok()) << summary.error().message;
        EXPECT_EQ(summary->succeeded, 399u) << code;
        EXPECT_EQ(summary->failed, 201u);
        ASSERT_EQ(summary->errors.size(), 2u);
        EXPECT_EQ(summary->errors[0], "200 records were not confirmed by Salesforce: " + error.message);
        EXPECT_EQ(summary->errors[1], "Stage is locked");

        auto history = list_sync_history(db.db(), std::nullopt);
        ASSERT_TRUE(history.ok());
        ASSERT_EQ(history->size(), 1u);
        EXPECT_EQ(history->at(0).status, "partial");
        EXPECT_EQ(history->at(0).records_modified, 399);
        EXPECT_EQ(history->at(0).error_summary, summary->errors[0]);
        EXPECT_EQ(db.count("SELECT COUNT(*) FROM sync_record_results"), 600);
        EXPECT_EQ(db.count("SELECT COUNT(*) FROM sync_record_results WHERE success = 0 AND error_code = ?1",
                           {code}),
                  200);
    }
}

TEST_F(FixWritesTest, AFailedRecheckWritesNothingOfItsChunk) {
    const auto ids = deal_ids(3);
    preview(ids);
    scripted_.fail(recheck_text(ids), make_app_error("SESSION_EXPIRED", "Session expired"));
    auto summary = close_as_lost(ids);
    ASSERT_TRUE(summary.ok());
    EXPECT_EQ(summary->succeeded, 0u);
    EXPECT_EQ(summary->failed, 3u);
    EXPECT_EQ(summary->errors,
              (std::vector<std::string>{"3 records were not confirmed by Salesforce: Session expired"}));
    EXPECT_TRUE(scripted_.writes().empty());
    auto history = list_sync_history(db_.db(), std::nullopt);
    ASSERT_TRUE(history.ok());
    EXPECT_EQ(history->at(0).status, "failed");
}

TEST_F(FixWritesTest, AWriteCutShortByTheAppClosingLeavesAnInterruptedRunWithItsConfirmedRows) {
    const auto ids = deal_ids(600);
    preview(ids);
    recheck(ids);
    std::string status_seen;
    std::int64_t rows_seen = -1;
    scripted_.on_write([&](size_t call, const std::vector<RecordJson>& records) {
        if (call == 3) {
            // The next start of the app, while this run is still open.
            auto reopened = open_app_database(db_.dir().path());
            EXPECT_TRUE(reopened.ok());
            status_seen = list_sync_history(db_.db(), std::nullopt)->at(0).status;
            rows_seen = db_.count("SELECT COUNT(*) FROM sync_record_results WHERE success = 1");
        }
        CompositeWriteOutcome outcome;
        for (const RecordJson& record : records)
            outcome.results.push_back({record.at("Id").get<std::string>(), true, {}});
        return outcome;
    });
    ASSERT_TRUE(close_as_lost(ids).ok());
    EXPECT_EQ(status_seen, "interrupted");
    EXPECT_EQ(rows_seen, 400);
}

}  // namespace
}  // namespace quorvel
