// A push killed with SIGKILL while Salesforce holds one of its chunks: after the restart the run is listed
// interrupted with exactly the records Salesforce confirmed, and the chunk it held as not confirmed; the
// same file pushed again makes none of the confirmed records a second time. The push runs in a process of
// its own, this test binary started afresh in its child mode, so that it never inherits the fake org's
// threads (and the locks they hold) as a forked copy would.
#include "core/clock.h"
#include "core/http.h"
#include "core/sqlite.h"
#include "db/app_database.h"
#include "platform/keyring.h"
#include "salesforce/auth.h"
#include "support/fake_salesforce.h"
#include "support/temp_dir.h"
#include "sync/sync_history.h"
#include "sync/sync_push.h"
#include "sync/unconfirmed_writes.h"

#include "sync/ledger_marks.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

std::int64_t count_in(const DbHandle& db, const std::string& sql) {
    std::int64_t n = -1;
    auto guard = lock_db(db);
    EXPECT_TRUE(db_query(*guard, sql, {}, [&](Statement& row) { n = row.column_int64(0); }).ok());
    return n;
}

// 300 new accounts and 1,300 changed ones: two create chunks and seven update chunks.
DiffResult killed_push_diff() {
    DiffResult diff;
    diff.object_name = "Account";
    diff.connection_id = "c1";
    std::uint64_t row = 2;
    for (int i = 0; i < 300; ++i) {
        DiffRow r;
        r.row_number = row++;
        r.status = RowStatus::New;
        r.new_values = {{"Name", "New " + std::to_string(i)}};
        diff.rows.push_back(std::move(r));
    }
    for (int i = 0; i < 1300; ++i) {
        DiffRow r;
        r.row_number = row++;
        r.status = RowStatus::Modified;
        std::string n = std::to_string(i);
        r.id = "001K" + std::string(11 - n.size(), '0') + n + "AAA";
        r.changes = {{"Name", "Old", "Renamed " + n}};
        diff.rows.push_back(std::move(r));
    }
    diff.total_rows = diff.rows.size();
    return diff;
}

// The child's side: set by the test for the process it starts, never in a test run of its own.
constexpr const char* kChildDataDir = "QUORVEL_PUSH_KILL_DATA_DIR";

// The app in the child process: its own database connection, the token in its own memory, the real HTTP
// client. Skipped unless this process was started as the child.
TEST(PushKillTest, ChildPushesTheFileUntilItIsKilled) {
    const char* data_dir = std::getenv(kChildDataDir);
    if (!data_dir) GTEST_SKIP() << "runs only as the child of the kill test";
    auto conn = open_app_database(data_dir);
    if (!conn.ok()) _exit(3);
    DbHandle db(std::move(conn).value());
    SalesforceEnv env;
    env.http = make_curl_http_client();
    env.keyring = make_memory_credential_store();
    env.now = [] { return now_unix_seconds(); };
    if (!store_token_bundle(env, "c1", {"kill-token", "refresh-0", now_unix_seconds() + 3600}).ok()) _exit(4);
    (void)run_sync_push(env, db, killed_push_diff(), std::string("/data/accounts.csv"), std::nullopt);
    _exit(0);
}

// Starts this test binary again running only the child's test, with the data folder in its environment.
pid_t start_child(const std::filesystem::path& data_dir) {
    std::vector<std::string> env_texts;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind(kChildDataDir, 0) != 0) env_texts.emplace_back(*e);
    env_texts.push_back(std::string(kChildDataDir) + "=" + data_dir.string());
    std::vector<char*> envp;
    for (std::string& text : env_texts)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=PushKillTest.ChildPushesTheFileUntilItIsKilled";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = -1;
    if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    return child;
}

TEST(PushKillTest, AfterAKillMidPushHistoryListsExactlyWhatSalesforceConfirmed) {
    TempDir dir;
    FakeSalesforceOrg org;
    org.accept_access_token("kill-token");
    // The seventh update chunk is saved and never answered: the app is killed while it waits.
    org.lose_composite_reply("PATCH", 7, 120s);
    {
        auto conn = open_app_database(dir.path());
        ASSERT_TRUE(conn.ok()) << conn.error().message;
        ASSERT_TRUE(
            db_execute(conn->get(),
                       "INSERT INTO connections (id, name, instance_url, client_id, status, created_at, "
                       "updated_at) VALUES ('c1', 'Prod', ?1, 'cid', 'connected', 1, 1)",
                       {org.instance_url()})
                .ok());
    }
    const DiffResult diff = killed_push_diff();

    const pid_t child = start_child(dir.path());
    ASSERT_GT(child, 0);

    const auto until = std::chrono::steady_clock::now() + 60s;
    int status = 0;
    bool ended = false;
    while (org.count("PATCH", "/services/data/v62.0/composite/sobjects/") < 7 &&
           std::chrono::steady_clock::now() < until && !ended)
        if (!(ended = waitpid(child, &status, WNOHANG) == child)) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(ended) << "the push ended on its own: " << status;
    ASSERT_EQ(kill(child, SIGKILL), 0);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_EQ(org.count("PATCH", "/services/data/v62.0/composite/sobjects/"), 7u) << "the kill came too late";
    ASSERT_EQ(org.composite_records().size(), 1600u);

    // The restart.
    auto reopened = open_app_database(dir.path());
    ASSERT_TRUE(reopened.ok()) << reopened.error().message;
    DbHandle db(std::move(reopened).value());
    auto history = list_sync_history(db, std::nullopt);
    ASSERT_TRUE(history.ok()) << history.error().message;
    ASSERT_EQ(history->size(), 1u);
    const SyncHistoryEntry& run = history->at(0);
    EXPECT_EQ(run.status, "interrupted");
    EXPECT_EQ(run.records_inserted, 300);
    EXPECT_EQ(run.records_modified, 1200);
    EXPECT_TRUE(run.completed_at.has_value());
    EXPECT_EQ(
        run.error_summary,
        "100 records were not confirmed by Salesforce: no answer from Salesforce had come when the run was "
        "last saved - it may have written them");
    EXPECT_EQ(count_in(db,
                       "SELECT COUNT(*) FROM sync_record_results WHERE success = 1 AND operation = 'insert' "
                       "AND salesforce_id LIKE '001FAKE%'"),
              300);
    EXPECT_EQ(
        count_in(db, "SELECT COUNT(*) FROM sync_record_results WHERE success = 1 AND operation = 'update'"),
        1200);
    EXPECT_EQ(count_in(db,
                       "SELECT COUNT(*) FROM sync_record_results WHERE success = 0 AND error_code = "
                       "'NOT_CONFIRMED' AND salesforce_id LIKE '001K%'"),
              100);
    EXPECT_EQ(count_in(db, "SELECT COUNT(*) FROM sync_record_results"), 1600);

    // The same file pushed again: the 300 accounts it made are marked in the review and not sent again.
    DiffResult again = diff;
    ASSERT_TRUE(apply_ledger_marks(db, "/data/accounts.csv", again).ok());
    EXPECT_EQ(again.ledger_marks.size(), 300u);
    SalesforceEnv env;
    env.http = make_curl_http_client();
    env.keyring = make_memory_credential_store();
    env.now = [] { return now_unix_seconds(); };
    ASSERT_TRUE(store_token_bundle(env, "c1", {"kill-token", "refresh-0", now_unix_seconds() + 3600}).ok());
    auto pushed = run_sync_push(env, db, again, std::string("/data/accounts.csv"), std::nullopt);
    ASSERT_TRUE(pushed.ok()) << pushed.error().message;
    EXPECT_EQ(org.count("POST", "/services/data/v62.0/composite/sobjects/"), 2u)
        << "no create went out again";
    EXPECT_EQ(pushed->inserted_count, 0u);
}

}  // namespace
}  // namespace quorvel::testing
