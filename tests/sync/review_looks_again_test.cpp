// The next review of a file, and History, look again by themselves at a push whose answer was lost once
// the request can no longer be running: through the commands the Update CRM screen and the History tab
// call, against the loopback org.
#include "core/clock.h"
#include "lost_reply_fixture.h"
#include "salesforce/auth.h"
#include "support/command_runner.h"

#include <fstream>

namespace quorvel::testing {
namespace {

TEST_F(LostReplyTest, TheNextReviewAndHistoryLookAgainOnceTheRequestCanNoLongerRun) {
    // The commands talk to the org with the application's own credential store.
    ASSERT_TRUE(store_token_bundle(default_salesforce_env(), "c1",
                                   {"c1-token", std::nullopt, now_unix_seconds() + 3600})
                    .ok());
    const std::string file = (dir_.path() / "accounts.csv").string();
    std::ofstream(file) << "Name\nLate\n";
    const std::vector<DiffRow> rows = {new_row(2, {{"Name", "Late"}})};
    kept_.lose_reply("POST", 1, RecordKeepingOrg::Loss::CommitLater);
    SyncResult lost = push(diff("Account", rows), file);
    ASSERT_EQ(lost.results.size(), 1u);
    ASSERT_EQ(lost.results[0].error_code, "NOT_CONFIRMED");
    kept_.commit_pending();

    CommandRunner runner(db_);
    const Json review_args = {{"filePath", file}, {"connectionId", "c1"}, {"objectName", "Account"}};
    // Reviewed at once: the request may still be running, so the row is only held back.
    auto soon = runner.call("compute_sync_diff", review_args);
    ASSERT_TRUE(soon.ok()) << soon.error().message;
    ASSERT_EQ((*soon)["ledger_marks"].size(), 1u);
    EXPECT_EQ((*soon)["ledger_marks"][0]["kind"], "may_exist");

    // Ten minutes and more later, on both clocks (the push is moved back on this machine's clock, its
    // offset with it, so its window on the org's clock stays where it was).
    let_requests_end();
    exec("UPDATE sync_record_results SET sent_at = sent_at - 700, given_up_at = given_up_at - 700");
    exec(
        "UPDATE sync_history SET org_offset_low = org_offset_low + 700, org_offset_high = org_offset_high + "
        "700");
    auto later = runner.call("compute_sync_diff", review_args);
    ASSERT_TRUE(later.ok()) << later.error().message;
    ASSERT_EQ((*later)["ledger_marks"].size(), 1u);
    EXPECT_EQ((*later)["ledger_marks"][0]["kind"], "created");
    EXPECT_EQ((*later)["ledger_marks"][0]["record_id"], kept_.records("Account")[0]["Id"]);

    auto listed = runner.call("list_sync_history");
    ASSERT_TRUE(listed.ok()) << listed.error().message;
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0]["status"], "success");
    EXPECT_EQ((*listed)[0]["last_look"]["made"], 1);
    EXPECT_TRUE((*listed)[0]["last_look"]["error"].is_null());
    EXPECT_EQ(kept_.records("Account").size(), 1u);
}

}  // namespace
}  // namespace quorvel::testing
