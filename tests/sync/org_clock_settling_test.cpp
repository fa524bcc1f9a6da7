// Lost answers judged on the org's own clock, through the real push against a loopback org whose clock is
// off from this machine's, that runs automation on save, commits after dropping the connection, answers a
// gateway page, and holds records another tool made: no row is told made or not saved against what the
// org holds, and the user's next review and default push leave each record in the org once.
#include "lost_reply_fixture.h"
#include "sync/org_clock.h"

#include <algorithm>

namespace quorvel::testing {
namespace {

using Loss = RecordKeepingOrg::Loss;

class OrgClockSettlingTest : public LostReplyTest {
  protected:
    void SetUp() override {
        LostReplyTest::SetUp();
        kept_.define("Account", {{"Name", "string"},
                                 {"Description", "textarea"},
                                 {"Region__c", "multipicklist"},
                                 {"Notes__c", "textarea"}});
    }

    // What the review of the file offers, then its default push; how many records then hold `value`.
    std::size_t push_again_and_count(const std::vector<DiffRow>& rows, const std::string& field,
                                     const nlohmann::json& value, const std::string& file = kFile) {
        (void)push(reviewed(diff("Account", rows), file), file);
        return kept_.count("Account", field, value);
    }
};

const char* const kConnectionBroke = "the connection to Salesforce broke before its answer came";

TEST_F(OrgClockSettlingTest, ALostCreateIsFoundWhicheverWayTheMachinesClockIsOff) {
    for (const int minutes : {-20, -15, 15, 20}) {
        set_org_clock(std::chrono::minutes(minutes));
        const std::string name = "Clock " + std::to_string(minutes);
        kept_.lose_reply("POST", static_cast<std::size_t>(org_.count("POST", kComposite) + 1),
                         Loss::AfterSaving);
        SyncResult lost = push(diff("Account", {new_row(2, {{"Name", name}})}), "/data/" + name + ".csv");
        ASSERT_EQ(lost.results.size(), 1u);
        EXPECT_TRUE(lost.results[0].success) << minutes << ": " << lost.results[0].error_message.value_or("");
        EXPECT_EQ(history(lost.sync_id).status, "success") << minutes;
        EXPECT_EQ(
            push_again_and_count({new_row(2, {{"Name", name}})}, "Name", name, "/data/" + name + ".csv"), 1u)
            << minutes;
    }
}

TEST_F(OrgClockSettlingTest, ACommitAfterTheConnectionDroppedIsNeverToldNotSaved) {
    const std::vector<DiffRow> rows = {new_row(2, {{"Name", "Late"}})};
    kept_.lose_reply("POST", 1, Loss::CommitLater);
    SyncResult lost = push(diff("Account", rows));
    ASSERT_EQ(lost.results.size(), 1u);
    EXPECT_EQ(lost.results[0].error_code, "NOT_CONFIRMED");
    EXPECT_EQ(*lost.results[0].error_message,
              std::string("not confirmed (may already be in Salesforce): ") + kConnectionBroke);

    // Seconds later the org commits; the review offers nothing again, and once the request can no longer be
    // running, the look that comes by itself finds the record.
    kept_.commit_pending();
    EXPECT_EQ(push_again_and_count(rows, "Name", "Late"), 1u);
    let_requests_end();
    look_again_when_due([&](const std::string& id) { return lost_write_org(env_, db_, id); }, db_,
                        {std::string("c1"), std::string("Account"), kFile},
                        env_.now() + kLongestRequestSeconds + 60, {});
    SyncHistoryEntry run = history(lost.sync_id);
    EXPECT_EQ(run.status, "success");
    EXPECT_EQ(run.records_inserted, 1);
    DiffResult settled = reviewed(diff("Account", rows));
    ASSERT_EQ(settled.ledger_marks.size(), 1u);
    EXPECT_EQ(settled.ledger_marks[0].kind, "created");
    EXPECT_EQ(settled.ledger_marks[0].record_id, kept_.records("Account")[0]["Id"]);
    EXPECT_EQ(push_again_and_count(rows, "Name", "Late"), 1u);
}

TEST_F(OrgClockSettlingTest, WithoutTheOrgsClockAnEmptyLookNeverSaysNotSaved) {
    org_.set_date_header(false);
    kept_.lose_reply("POST", 1, Loss::WithoutSaving);
    SyncResult lost = push(diff("Account", {new_row(2, {{"Name", "Hooli"}})}));
    ASSERT_EQ(lost.results.size(), 1u);
    EXPECT_EQ(lost.results[0].error_code, "NOT_CONFIRMED");
    auto looked = look_again(lost.sync_id);
    ASSERT_TRUE(looked.ok()) << looked.error().message;
    EXPECT_EQ(looked->not_made, 0);
    EXPECT_EQ(looked->not_confirmed, 1);
}

TEST_F(OrgClockSettlingTest, OrgAutomationNeverTurnsAMadeRecordIntoNotSaved) {
    struct Case {
        const char* what;
        std::function<void(nlohmann::json&)> trigger;
        nlohmann::json values;
        const char* outcome;  // the candidate's words; none: proven made
    };
    const Case cases[] = {
        {"a trigger upper-cases Name",
         [](nlohmann::json& r) {
             std::string name = r["Name"];
             for (char& c : name)
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             r["Name"] = name;
         },
         {{"Name", "Initech"}},
         "(Name differs)"},
        {"a workflow appends to Description",
         [](nlohmann::json& r) { r["Description"] = r["Description"].get<std::string>() + " [checked]"; },
         {{"Name", "Globex"}, {"Description", "Key account"}},
         "(Description differs)"},
        {"rich text is cleaned on save",
         [](nlohmann::json& r) { r["Notes__c"] = "<p>Call back</p>"; },
         {{"Name", "Hooli"}, {"Notes__c", "<p onclick=\"x()\">Call back</p>"}},
         "(Notes__c differs)"},
        {"multi-select values stored in the org's order",
         nullptr,
         {{"Name", "Umbrella"}, {"Region__c", "West;East"}},
         nullptr},
    };
    std::size_t post = 0;
    for (const Case& c : cases) {
        kept_.set_trigger("Account", c.trigger);
        const std::string file = std::string("/data/") + c.what + ".csv";
        const std::vector<DiffRow> rows = {new_row(2, c.values)};
        kept_.lose_reply("POST", ++post, Loss::AfterSaving);
        SyncResult lost = push(diff("Account", rows), file);
        ASSERT_EQ(lost.results.size(), 1u) << c.what;
        const std::string made = kept_.records("Account").back()["Id"];
        if (!c.outcome) {
            EXPECT_TRUE(lost.results[0].success) << c.what;
            EXPECT_EQ(lost.results[0].id, made) << c.what;
        } else {
            EXPECT_EQ(lost.results[0].error_code, "NOT_CONFIRMED") << c.what;
            EXPECT_EQ(*lost.results[0].error_message, std::string("not confirmed: ") + kConnectionBroke +
                                                          "; may already be in Salesforce as " + made + " " +
                                                          c.outcome)
                << c.what;
            // Even once the request can no longer run, the record the user made is no reason for "not saved".
            let_requests_end();
            auto looked = look_again(lost.sync_id);
            ASSERT_TRUE(looked.ok()) << looked.error().message;
            EXPECT_EQ(looked->not_made, 0) << c.what;
            EXPECT_EQ(looked->not_confirmed, 1) << c.what;
        }
        const auto before = kept_.records("Account").size();
        DiffResult again = reviewed(diff("Account", rows), file);
        ASSERT_EQ(again.ledger_marks.size(), 1u) << c.what;
        EXPECT_EQ(again.ledger_marks[0].record_id, made) << c.what;
        EXPECT_TRUE(push(again, file).results.empty()) << c.what;
        EXPECT_EQ(kept_.records("Account").size(), before) << c.what;
    }
}

TEST_F(OrgClockSettlingTest, AGatewayPageAfterSavingIsSettledLikeALostAnswer) {
    kept_.lose_reply("POST", 1, Loss::GatewayAfterSaving);
    SyncResult result =
        push(diff("Account", {new_row(2, {{"Name", "Gateway"}}), new_row(3, {{"Name", "Proxy"}})}));
    ASSERT_EQ(result.results.size(), 2u);
    ASSERT_EQ(kept_.records("Account").size(), 2u);
    EXPECT_TRUE(result.results[0].success);
    EXPECT_EQ(result.results[0].id, kept_.records("Account")[0]["Id"]);
    EXPECT_EQ(result.results[1].id, kept_.records("Account")[1]["Id"]);
    EXPECT_EQ(history(result.sync_id).status, "success");
    EXPECT_EQ(push_again_and_count({new_row(2, {{"Name", "Gateway"}}), new_row(3, {{"Name", "Proxy"}})},
                                   "Name", "Gateway"),
              1u);
}

TEST_F(OrgClockSettlingTest, ALookAsksAboutTheUserWhoPushedWhoeverIsSignedInNow) {
    std::vector<std::string> logged;
    env_.diagnostics = [&](std::string_view text) { logged.emplace_back(text); };
    kept_.set_queries_fail(true);
    kept_.lose_reply("POST", 1, Loss::AfterSaving);
    SyncResult lost = push(diff("Account", {new_row(2, {{"Name", "Mine"}})}));
    ASSERT_EQ(lost.results[0].error_code, "NOT_CONFIRMED");
    EXPECT_NE(lost.results[0].error_message->find("; looking in Salesforce failed: "), std::string::npos)
        << *lost.results[0].error_message;
    // The look's failure is in the diagnostics log too, in full.
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
        return line.rfind("Looking for a push's lost answers failed: ", 0) == 0;
    }));
    kept_.set_queries_fail(false);

    // Signed in again as a colleague: the look still asks about the user who pushed.
    org_.set_userinfo({{"user_id", kColleague}, {"preferred_username", "ann@example.com"}});
    auto looked = look_again(lost.sync_id);
    ASSERT_TRUE(looked.ok()) << looked.error().message;
    EXPECT_EQ(looked->made, 1);
    EXPECT_EQ(history(lost.sync_id).status, "success");
}

TEST_F(OrgClockSettlingTest, WhenWhoPushedIsUnknownTheRowStaysNotConfirmed) {
    org_.set_userinfo({{"preferred_username", "nobody@example.com"}});
    kept_.lose_reply("POST", 1, Loss::WithoutSaving);
    SyncResult lost = push(diff("Account", {new_row(2, {{"Name", "Nobody"}})}));
    ASSERT_EQ(lost.results[0].error_code, "NOT_CONFIRMED");
    let_requests_end();
    auto looked = look_again(lost.sync_id);
    ASSERT_TRUE(looked.ok()) << looked.error().message;
    EXPECT_EQ(looked->not_made, 0);
    EXPECT_EQ(looked->not_confirmed, 1);
    auto looks = run_looks(db_);
    ASSERT_TRUE(looks.ok());
    EXPECT_EQ(looks->at(lost.sync_id).error,
              "the user who made this push is not known, so its new records cannot be looked for");
}

TEST_F(OrgClockSettlingTest, AnEqualRecordTheUserMadeElsewhereAMinuteBeforeIsNotThisPushsCreate) {
    const std::string other = kept_.add("Account", {{"Name", "Twin"}}, kUser, org_.org_now() - 40);
    kept_.lose_reply("POST", 1, Loss::WithoutSaving);
    SyncResult lost = push(diff("Account", {new_row(2, {{"Name", "Twin"}})}));
    ASSERT_EQ(lost.results.size(), 1u);
    EXPECT_FALSE(lost.results[0].success);
    EXPECT_NE(lost.results[0].id, other);
    EXPECT_EQ(lost.results[0].error_code, "NOT_CONFIRMED");
    let_requests_end();
    auto looked = look_again(lost.sync_id);
    ASSERT_TRUE(looked.ok()) << looked.error().message;
    EXPECT_EQ(looked->not_made, 1);
    EXPECT_EQ(push_again_and_count({new_row(2, {{"Name", "Twin"}})}, "Name", "Twin"), 2u);
}

TEST_F(OrgClockSettlingTest, ALostUpdateAColleagueChangedSinceIsToldSoAndNotPushedOver) {
    const std::string changed = kept_.add("Account", {{"Name", "Old name"}}, kColleague);
    const std::string kept = kept_.add("Account", {{"Name", "Other old"}}, kColleague);
    kept_.lose_reply("PATCH", 1, Loss::WithoutSaving);
    SyncResult lost = push(diff("Account", {modified_row(2, changed, {{"Name", "Old name", "New name"}}),
                                            modified_row(3, kept, {{"Name", "Other old", "Other new"}})}));
    ASSERT_EQ(lost.results.size(), 2u);
    EXPECT_EQ(lost.results[0].error_code, "NOT_CONFIRMED");

    kept_.change("Account", changed, "Name", "Ann's name");
    let_requests_end();
    ASSERT_TRUE(look_again(lost.sync_id).ok());
    auto guard = lock_db(db_);
    std::vector<std::string> rows;
    ASSERT_TRUE(
        db_query(*guard,
                 "SELECT error_code, error_message FROM sync_record_results WHERE sync_id = ?1 "
                 "ORDER BY row_number",
                 {SqlValue(lost.sync_id)},
                 [&](Statement& row) { rows.push_back(row.column_text(0) + "|" + row.column_text(1)); })
            .ok());
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "CHANGED_SINCE|changed in Salesforce since (now Ann's name)",
                        std::string("NOT_SAVED|not saved: Salesforce's answer was lost (") +
                            kConnectionBroke + ") and the record does not hold the values sent"}));
    EXPECT_EQ(kept_.records("Account")[0]["Name"], "Ann's name");
}

}  // namespace
}  // namespace quorvel::testing
