// Activities kept in the ledger with their rows, through the real push against the loopback org: made
// once however often the file is pushed, and made (or told left out) when a look settles the create of
// the row they belong to.
#include "lost_reply_fixture.h"
#include "sync/activity_records.h"
#include "sync/org_clock.h"

namespace quorvel::testing {
namespace {

using Loss = RecordKeepingOrg::Loss;

DiffRow with_task(DiffRow row, const std::string& text) {
    row.action_values[kTaskColumn] = text;
    return row;
}

std::vector<std::string> activity_texts(const SyncResult& result) {
    std::vector<std::string> out;
    for (const SyncRecordResult& r : result.results)
        out.push_back(std::to_string(r.row_number) + "|" + r.operation + "|" + r.error_code.value_or("ok") +
                      "|" + r.error_message.value_or("-"));
    return out;
}

TEST_F(LostReplyTest, PushingAFileAgainMakesNoActivityTwice) {
    const std::string acme = kept_.add("Account", {{"Name", "Acme"}}, kColleague);
    DiffRow row = with_task(new_row(2, {}), "Call Acme back");
    row.status = RowStatus::Unchanged;
    row.id = acme;
    SyncResult first = push(diff("Account", {row}));
    EXPECT_EQ(first.tasks_created, 1u);
    SyncResult again = push(diff("Account", {row}));
    EXPECT_EQ(again.tasks_created, 0u);
    EXPECT_TRUE(again.results.empty());
    ASSERT_EQ(kept_.records("Task").size(), 1u);
    EXPECT_EQ(kept_.records("Task")[0]["WhatId"], acme);

    // Another text on the same record is another activity.
    SyncResult other = push(diff("Account", {with_task(row, "Send the contract")}));
    EXPECT_EQ(other.tasks_created, 1u);
    EXPECT_EQ(kept_.records("Task").size(), 2u);
}

TEST_F(LostReplyTest, AnActivityWhoseAnswerWasLostIsNotSentAgain) {
    kept_.define("Note", {{"Title", "string"}, {"Body", "textarea"}});
    const std::string acme = kept_.add("Account", {{"Name", "Acme"}}, kColleague);
    DiffRow row = new_row(2, {});
    row.status = RowStatus::Unchanged;
    row.id = acme;
    row.action_values[kNoteColumn] = "Met at the fair";
    kept_.lose_reply("POST", 1, Loss::AfterSaving);
    SyncResult lost = push(diff("Account", {row}));
    ASSERT_EQ(lost.results.size(), 1u);
    EXPECT_EQ(lost.results[0].error_code, "NOT_CONFIRMED");
    EXPECT_TRUE(push(diff("Account", {row})).results.empty());
    EXPECT_EQ(org_.count("POST", kComposite), 1u);
    EXPECT_EQ(kept_.records("Note").size(), 1u);
}

TEST_F(LostReplyTest, AnActivityOfANotConfirmedCreateIsMadeOnceTheRecordIsFoundOrToldLeftOut) {
    kept_.lose_reply("POST", 1, Loss::CommitLater);
    kept_.lose_reply("POST", 2, Loss::WithoutSaving);
    SyncResult late = push(diff("Account", {with_task(new_row(2, {{"Name", "Late"}}), "Welcome call")}));
    SyncResult never = push(diff("Account", {with_task(new_row(2, {{"Name", "Never"}}), "Welcome call")}),
                            "/data/never.csv");
    const std::string waits =
        "AWAITING_RECORD|waits for its row's record, which Salesforce has not confirmed: it is made once the "
        "record is found";
    EXPECT_EQ(activity_texts(late),
              (std::vector<std::string>{"2|insert|NOT_CONFIRMED|not confirmed (may already be in "
                                        "Salesforce): the connection to Salesforce broke before "
                                        "its answer came",
                                        "2|task|" + waits}));
    EXPECT_TRUE(kept_.records("Task").empty());

    kept_.commit_pending();
    let_requests_end();
    ASSERT_TRUE(look_again(late.sync_id).ok());
    ASSERT_TRUE(look_again(never.sync_id).ok());
    ASSERT_EQ(kept_.records("Task").size(), 1u);
    EXPECT_EQ(kept_.records("Task")[0]["WhatId"], kept_.records("Account")[0]["Id"]);
    EXPECT_EQ(history(late.sync_id).status, "success");
    ASSERT_TRUE(look_again(late.sync_id).ok());
    EXPECT_EQ(kept_.records("Task").size(), 1u) << "a second look makes nothing again";

    auto guard = lock_db(db_);
    std::vector<std::string> tasks;
    ASSERT_TRUE(db_query(*guard,
                         "SELECT sync_id, success, COALESCE(error_message, '-') FROM sync_record_results "
                         "WHERE operation = 'task' ORDER BY sync_id = ?1 DESC",
                         {SqlValue(late.sync_id)},
                         [&](Statement& r) {
                             tasks.push_back(
                                 std::string(r.column_text(0) == late.sync_id ? "late" : "never") + "|" +
                                 std::to_string(r.column_int64(1)) + "|" + r.column_text(2));
                         })
                    .ok());
    EXPECT_EQ(tasks,
              (std::vector<std::string>{
                  "late|1|-", "never|0|left out: its row's record was not saved, so this was not made"}));
}

}  // namespace
}  // namespace quorvel::testing
