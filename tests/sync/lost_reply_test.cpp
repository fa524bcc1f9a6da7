// Pushes whose answers are lost, through the real push and client against a loopback org that keeps what
// it is written, stores values in its own form and holds records other users made: what each case
// leaves in the org, in the results, in the history, and in the review of the same file pushed again.
#include "lost_reply_fixture.h"

namespace quorvel::testing {
namespace {

TEST_F(LostReplyTest, ARowEqualToOneMadeEarlierInThePushIsNeverToldMadeByThatRecord) {
    // 201 new rows, row 201 (the 202nd line) equal to row 1; the second chunk never reaches the org.
    std::vector<DiffRow> rows;
    for (int i = 0; i < 200; ++i)
        rows.push_back(new_row(2 + i, {{"Name", "Account " + std::to_string(i)}}));
    rows.push_back(new_row(202, {{"Name", "Account 0"}}));
    kept_.lose_reply("POST", 2, RecordKeepingOrg::Loss::WithoutSaving);
    SyncResult first = push(diff("Account", rows));

    ASSERT_EQ(first.results.size(), 201u);
    const SyncRecordResult& last = result_of(first, 202);
    EXPECT_FALSE(last.success);
    EXPECT_EQ(last.id, std::nullopt);
    // Found nowhere yet, but the request may still be running: not "not saved".
    EXPECT_EQ(last.error_code, "NOT_CONFIRMED");
    EXPECT_EQ(*last.error_message,
              "not confirmed (may already be in Salesforce): the connection to Salesforce "
              "broke before its answer came");
    EXPECT_EQ(kept_.records("Account").size(), 200u);
    SyncHistoryEntry run = history(first.sync_id);
    EXPECT_EQ(run.status, "partial");
    EXPECT_EQ(run.records_inserted, 200);
    EXPECT_EQ(run.error_summary,
              "1 record was not confirmed by Salesforce: the connection to Salesforce broke "
              "before its answer came - it may have written it");

    // The same file again at once: nothing is offered again.
    DiffResult soon = reviewed(diff("Account", rows));
    ASSERT_EQ(soon.ledger_marks.size(), 201u);
    EXPECT_TRUE(push(soon).results.empty());

    // Once the request can no longer be running on the org's clock, the look proves it was not made.
    let_requests_end();
    auto looked = look_again(first.sync_id);
    ASSERT_TRUE(looked.ok()) << looked.error().message;
    EXPECT_EQ(looked->not_made, 1);
    const auto stored = run_looks(db_);
    ASSERT_TRUE(stored.ok());
    ASSERT_EQ(stored->count(first.sync_id), 1u);
    EXPECT_EQ(stored->at(first.sync_id), (RunLook{looked_at_, 0, 1, 0, std::nullopt}));

    // The same file again: the 200 made are marked and left out, the one not made is sent.
    DiffResult again = reviewed(diff("Account", rows));
    ASSERT_EQ(again.ledger_marks.size(), 200u);
    EXPECT_EQ(again.ledger_marks[0].kind, "created");
    EXPECT_EQ(again.ledger_marks[0].message, "created by the push of " + push_date_text(first.started_at) +
                                                 " as " + *result_of(first, 2).id);
    SyncResult second = push(again);
    ASSERT_EQ(second.results.size(), 1u);
    EXPECT_TRUE(result_of(second, 202).success);
    EXPECT_EQ(kept_.records("Account").size(), 201u);
    EXPECT_EQ(kept_.count("Account", "Name", "Account 0"), 2u) << "the file holds it twice";
}

TEST_F(LostReplyTest, ALostCreateTheOrgStoredInItsOwnFormIsFoundAndNotMadeTwice) {
    const std::string parent = kept_.add("Account", {{"Name", "Parent"}}, kColleague);
    const DiffRow row =
        new_row(2, {{"Name", "Initech"}, {"AnnualRevenue", 107.535}, {"ParentId", parent.substr(0, 15)}});
    kept_.lose_reply("POST", 1, RecordKeepingOrg::Loss::AfterSaving);
    SyncResult first = push(diff("Account", {row}));

    ASSERT_EQ(kept_.records("Account").size(), 2u);
    const nlohmann::json made = kept_.records("Account")[1];
    EXPECT_EQ(made["AnnualRevenue"], 107.54);
    EXPECT_EQ(made["ParentId"], parent);
    ASSERT_EQ(first.results.size(), 1u);
    EXPECT_TRUE(first.results[0].success) << *first.results[0].error_message;
    EXPECT_EQ(first.results[0].id, made["Id"]);
    EXPECT_EQ(history(first.sync_id).records_inserted, 1);
    EXPECT_EQ(history(first.sync_id).status, "success");

    // Pushed again, the row is marked as made and not sent.
    DiffResult again = reviewed(diff("Account", {row}));
    ASSERT_EQ(again.ledger_marks.size(), 1u);
    EXPECT_EQ(again.ledger_marks[0].record_id, made["Id"]);
    SyncResult second = push(again);
    EXPECT_TRUE(second.results.empty());
    EXPECT_EQ(org_.count("POST", kComposite), 1u);
    EXPECT_EQ(kept_.records("Account").size(), 2u);

    // An update the org stored in its own form is read back as made.
    DiffRow update;
    update.row_number = 2;
    update.status = RowStatus::Modified;
    update.id = made["Id"].get<std::string>().substr(0, 15);
    update.changes = {{"AnnualRevenue", 107.54, 99.995}, {"ParentId", parent, parent.substr(0, 15)}};
    kept_.lose_reply("PATCH", 1, RecordKeepingOrg::Loss::AfterSaving);
    SyncResult updated = push(diff("Account", {update}));
    ASSERT_EQ(updated.results.size(), 1u);
    EXPECT_TRUE(updated.results[0].success) << *updated.results[0].error_message;
    EXPECT_EQ(kept_.records("Account")[1]["AnnualRevenue"], 100.0);
}

TEST_F(LostReplyTest, AColleaguesEqualRecordNeverStopsACreateAndNothingStaysUnchecked) {
    // A push whose answer is lost while the org cannot be asked stays not confirmed.
    kept_.set_queries_fail(true);
    kept_.lose_reply("POST", 1, RecordKeepingOrg::Loss::AfterSaving);
    SyncResult lost = push(diff("Task", {new_row(2, {{"Subject", "Follow up"}})}), "/data/tasks.csv");
    ASSERT_EQ(lost.results.size(), 1u);
    EXPECT_EQ(lost.results[0].error_code, "NOT_CONFIRMED");
    EXPECT_EQ(history(lost.sync_id).error_summary->rfind("1 record was not confirmed by Salesforce: ", 0),
              0u);
    kept_.set_queries_fail(false);

    // A colleague's "Follow up" and 2,001 records of the user's own since: a later push of another file
    // still creates its row once the user chooses it (the review marks it: the lost push sent it).
    kept_.add("Task", {{"Subject", "Follow up"}}, kColleague);
    for (int i = 0; i < 2001; ++i)
        kept_.add("Task", {{"Subject", "Call " + std::to_string(i)}}, kUser);
    DiffResult week = reviewed(diff("Task", {new_row(2, {{"Subject", "Follow up"}})}), "/data/week.csv");
    ASSERT_EQ(week.ledger_marks.size(), 1u);
    EXPECT_EQ(week.ledger_marks[0].kind, "may_exist");
    SyncResult later = push(week, "/data/week.csv", std::set<std::uint64_t>{2});
    ASSERT_EQ(later.results.size(), 1u);
    EXPECT_TRUE(later.results[0].success);
    EXPECT_EQ(kept_.count("Task", "Subject", "Follow up"), 3u);

    // The lost push's file reviewed again: its row may already be in Salesforce and is not sent unless
    // chosen.
    DiffResult again = reviewed(diff("Task", {new_row(2, {{"Subject", "Follow up"}})}), "/data/tasks.csv");
    ASSERT_EQ(again.ledger_marks.size(), 1u);
    EXPECT_EQ(again.ledger_marks[0].kind, "may_exist");
    EXPECT_EQ(again.ledger_marks[0].message,
              "may already be in Salesforce (push of " + push_date_text(lost.started_at) + ")");
    EXPECT_TRUE(push(again, "/data/tasks.csv").results.empty());

    // Looked at again from History, the same proof now pages through the user's 2,003 records of the
    // window and finds the one the lost answer was about.
    auto rechecked = recheck_sync_run(lost_write_org(env_, db_, "c1"), db_, lost.sync_id, env_.now());
    ASSERT_TRUE(rechecked.ok()) << rechecked.error().message;
    std::size_t next_pages = 0;
    for (const RecordedRequest& request : org_.requests())
        if (request.path.rfind(kQueryPath + "/", 0) == 0) ++next_pages;
    EXPECT_GE(next_pages, 1u) << "the look went past the first 2,000 records";
    EXPECT_EQ(rechecked->made, 1);
    EXPECT_EQ(rechecked->not_confirmed, 0);
    SyncHistoryEntry run = history(lost.sync_id);
    EXPECT_EQ(run.status, "success");
    EXPECT_EQ(run.records_inserted, 1);
    EXPECT_EQ(run.error_summary, std::nullopt);
    DiffResult settled = reviewed(diff("Task", {new_row(2, {{"Subject", "Follow up"}})}), "/data/tasks.csv");
    ASSERT_EQ(settled.ledger_marks.size(), 1u);
    EXPECT_EQ(settled.ledger_marks[0].kind, "created");
    EXPECT_EQ(settled.ledger_marks[0].record_id, kept_.records("Task")[0]["Id"]);
    EXPECT_EQ(kept_.count("Task", "Subject", "Follow up"), 3u);

    // Chosen by the user, the row is sent even so.
    SyncResult chosen = push(settled, "/data/tasks.csv", std::set<std::uint64_t>{2});
    ASSERT_EQ(chosen.results.size(), 1u);
    EXPECT_TRUE(chosen.results[0].success);
    EXPECT_EQ(kept_.count("Task", "Subject", "Follow up"), 4u);
}

TEST_F(LostReplyTest, AnUnsettledPushSetAsideNoLongerWaits) {
    kept_.set_queries_fail(true);
    kept_.lose_reply("POST", 1, RecordKeepingOrg::Loss::WithoutSaving);
    SyncResult lost = push(diff("Account", {new_row(2, {{"Name", "Hooli"}})}));
    ASSERT_EQ(lost.results.size(), 1u);
    EXPECT_EQ(lost.results[0].error_code, "NOT_CONFIRMED");
    auto unsettled = unsettled_runs(db_, std::string("c1"));
    ASSERT_TRUE(unsettled.ok());
    EXPECT_EQ(*unsettled, (std::vector<UnsettledRun>{{lost.sync_id, 1}}));

    // The org still cannot be asked: looking again changes nothing and says why.
    auto unasked = recheck_sync_run(lost_write_org(env_, db_, "c1"), db_, lost.sync_id, env_.now());
    ASSERT_FALSE(unasked.ok());
    EXPECT_EQ(history(lost.sync_id).status, "failed");

    const std::int64_t aside_at = env_.now();
    auto aside = set_aside_sync_run(db_, lost.sync_id, aside_at);
    ASSERT_TRUE(aside.ok()) << aside.error().message;
    EXPECT_EQ(aside->set_aside, 1);
    EXPECT_TRUE(unsettled_runs(db_, std::string("c1"))->empty());
    SyncHistoryEntry run = history(lost.sync_id);
    EXPECT_EQ(run.status, "failed");
    EXPECT_EQ(run.error_summary, std::nullopt);
    // The review offers the row as new again, saying it was set aside, and the default push sends it.
    DiffResult again = reviewed(diff("Account", {new_row(2, {{"Name", "Hooli"}})}));
    ASSERT_EQ(again.ledger_marks.size(), 1u);
    EXPECT_EQ(again.ledger_marks[0].kind, "set_aside");
    EXPECT_EQ(again.ledger_marks[0].message, "set aside on " + push_date_text(aside_at));
    EXPECT_EQ(push(again).results.size(), 1u);
    EXPECT_EQ(kept_.count("Account", "Name", "Hooli"), 1u);
    EXPECT_EQ(set_aside_sync_run(db_, "no-such-run", aside_at).error().code, "NOT_FOUND");
}

TEST_F(LostReplyTest, APushStillWaitingForItsAnswerIsNeitherListedUnsettledNorSettledFromHistory) {
    // While the chunk is with Salesforce, History is asked about the run; the org has not made the
    // record yet, and then does.
    std::optional<std::vector<UnsettledRun>> listed;
    std::optional<Result<SettleCounts>> rechecked, set_aside;
    SyncPushDeps deps;
    deps.write = [&](const std::string& object_name, std::vector<RecordJson> records, bool update) {
        auto running = list_sync_history(db_, -1);
        EXPECT_TRUE(running.ok() && running->size() == 1u);
        const std::string sync_id = running->front().id;
        listed = unsettled_runs(db_, std::string("c1")).value();
        rechecked = recheck_sync_run(lost_write_org(env_, db_, "c1"), db_, sync_id, env_.now());
        set_aside = set_aside_sync_run(db_, sync_id, env_.now());
        return composite_write(env_, db_, "c1", object_name, std::move(records), update);
    };
    auto result = run_sync_push(env_, db_, diff("Account", {new_row(2, {{"Name", "Hooli"}})}), kFile,
                                std::nullopt, deps);
    ASSERT_TRUE(result.ok()) << result.error().message;

    EXPECT_EQ(listed, std::vector<UnsettledRun>{});
    ASSERT_TRUE(rechecked && set_aside);
    ASSERT_FALSE(rechecked->ok()) << "told not made while the request was still with Salesforce";
    EXPECT_EQ(rechecked->error().code, "VALIDATION_ERROR");
    ASSERT_FALSE(set_aside->ok());
    EXPECT_EQ(set_aside->error().code, "VALIDATION_ERROR");
    ASSERT_EQ(result->results.size(), 1u);
    EXPECT_TRUE(result->results[0].success);
    EXPECT_EQ(history(result->sync_id).status, "success");
}

TEST_F(LostReplyTest, AChunkWhoseRecordCannotBeStoredFirstIsNotSent) {
    // The database refuses the rows stored before a request goes out (a full disk, a lock held).
    exec(
        "CREATE TRIGGER refuse_marker BEFORE INSERT ON sync_record_results WHEN NEW.error_code = "
        "'NOT_CONFIRMED' BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    std::vector<DiffRow> rows;
    for (int i = 0; i < 250; ++i)
        rows.push_back(new_row(2 + i, {{"Name", "N" + std::to_string(i)}}));
    SyncResult result = push(diff("Account", rows));
    EXPECT_EQ(org_.count("POST", kComposite), 0u);
    EXPECT_TRUE(kept_.records("Account").empty());
    ASSERT_EQ(result.results.size(), 250u);
    for (const SyncRecordResult& r : result.results) {
        ASSERT_FALSE(r.success);
        ASSERT_EQ(r.error_code, "DB_ERROR");
        ASSERT_EQ(
            *r.error_message,
            "not sent: what this request would send could not be stored first (database or disk is full)");
    }
    EXPECT_EQ(history(result.sync_id).status, "failed");
}

TEST_F(LostReplyTest, AFilePushedTwiceMakesNoSecondRecordUnlessChosen) {
    const std::vector<DiffRow> rows = {new_row(2, {{"Name", "Acme"}}), new_row(3, {{"Name", "Acme"}}),
                                       new_row(4, {{"Name", "Globex"}})};
    SyncResult first = push(diff("Account", rows));
    EXPECT_EQ(first.success_count, 3u);

    // The same rows, one more equal row, and one row moved up: each made row is marked once.
    std::vector<DiffRow> edited = {new_row(2, {{"Name", "Globex"}}), new_row(3, {{"Name", "Acme"}}),
                                   new_row(4, {{"Name", "Acme"}}), new_row(5, {{"Name", "Acme"}})};
    DiffResult again = reviewed(diff("Account", edited));
    std::vector<std::uint64_t> marked;
    for (const LedgerMark& mark : again.ledger_marks)
        marked.push_back(mark.row_number);
    EXPECT_EQ(marked, (std::vector<std::uint64_t>{2, 3, 4}));
    SyncResult second = push(again);
    ASSERT_EQ(second.results.size(), 1u);
    EXPECT_EQ(second.results[0].row_number, 5u);
    EXPECT_EQ(kept_.records("Account").size(), 4u);

    // A copy of the file under another name: each row equal to one pushed is marked too.
    EXPECT_EQ(reviewed(diff("Account", rows), "/data/other.csv").ledger_marks.size(), 3u);
}

}  // namespace
}  // namespace quorvel::testing
