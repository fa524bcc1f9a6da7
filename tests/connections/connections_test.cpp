// The connections table through its operations and commands: listing order and row form, the status and
// token rules of edits, sign-out, and the all-or-nothing delete with its pool files.
#include "salesforce/connections.h"
#include "core/clock.h"
#include "core/db_handle.h"
#include "core/sqlite.h"
#include "data_pool/connection_pools.h"
#include "data_pool/pool_lock.h"
#include "db/app_database.h"
#include "lib/dispatcher.h"
#include "platform/keyring.h"
#include "salesforce/auth.h"
#include "salesforce/oauth.h"
#include "support/command_runner.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace quorvel {
namespace {

using testing::TempDir;
using testing::write_file;

// A memory store that can be told to refuse removals.
class RefusingStore : public CredentialStore {
  public:
    Result<std::optional<std::string>> get(const std::string& account) override {
        return inner->get(account);
    }
    Status set(const std::string& account, const std::string& secret) override {
        return inner->set(account, secret);
    }
    Status remove(const std::string& account) override {
        if (refuse_remove) return make_app_error(codes::kKeychain, "the keyring is locked");
        return inner->remove(account);
    }
    bool has(const std::string& account) {
        auto v = inner->get(account);
        return v.ok() && v->has_value();
    }
    std::shared_ptr<CredentialStore> inner = make_memory_credential_store();
    std::atomic<bool> refuse_remove{false};
};

class ConnectionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto conn = open_app_database(dir_.path());
        ASSERT_TRUE(conn.ok()) << conn.error().message;
        db_ = DbHandle(std::move(conn).value());
        env_.keyring = store_;
        env_.now = [this] { return now_.load(); };
        env_.pool_files = connection_pool_files([this]() -> Result<std::filesystem::path> { return pools_; });
        env_.prune_dashboard_pools = [this](sqlite3*, const std::vector<std::string>& ids) {
            pruned_.push_back(ids);
            return ok_status();
        };
        std::filesystem::create_directories(pools_);
    }

    void exec(const std::string& sql, const std::vector<SqlValue>& params = {}) {
        auto guard = lock_db(db_);
        ASSERT_TRUE(guard.ok());
        auto rc = db_execute(*guard, sql, params);
        ASSERT_TRUE(rc.ok()) << rc.error().message << " in " << sql;
    }
    int64_t count(const std::string& sql) {
        int64_t n = -1;
        auto guard = lock_db(db_);
        EXPECT_TRUE(db_query(*guard, sql, {}, [&](Statement& row) { n = row.column_int64(0); }).ok());
        return n;
    }
    void store_tokens(const std::string& id) {
        for (const auto& key : all_token_keys(id))
            ASSERT_TRUE(store_->set(key, "secret").ok());
    }
    bool any_tokens(const std::string& id) {
        for (const auto& key : all_token_keys(id))
            if (store_->has(key)) return true;
        return false;
    }
    ConnectionRow create(const std::string& name, const std::string& url = "https://login.salesforce.com") {
        auto row = create_connection(env_, db_, name, url, "client-key-1");
        EXPECT_TRUE(row.ok()) << row.error().message;
        return row.ok() ? *row : ConnectionRow{};
    }

    TempDir dir_;
    std::filesystem::path pools_ = dir_ / "pools";
    DbHandle db_;
    std::shared_ptr<RefusingStore> store_ = std::make_shared<RefusingStore>();
    std::atomic<int64_t> now_{1700000000};
    std::vector<std::vector<std::string>> pruned_;
    ConnectionsEnv env_;
};

TEST_F(ConnectionsTest, ListsByteOrderedRowsInTheirWrittenForm) {
    auto empty = list_connections(db_);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());

    ConnectionRow beta = create("beta");
    now_ = 1700000100;
    ConnectionRow alpha = create("Alpha");
    ConnectionRow twin = create("beta");
    EXPECT_NE(beta.id, twin.id);
    EXPECT_EQ(beta.id.size(), 36u);

    auto rows = list_connections(db_);
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ((*rows)[0].name, "Alpha");  // upper case sorts first
    auto json = connection_row_to_json((*rows)[0]);
    EXPECT_EQ(json.dump(), nlohmann::ordered_json({{"id", alpha.id},
                                                   {"name", "Alpha"},
                                                   {"type", "salesforce"},
                                                   {"instance_url", "https://login.salesforce.com"},
                                                   {"client_id", "client-key-1"},
                                                   {"username", nullptr},
                                                   {"status", "untested"},
                                                   {"created_at", 1700000100},
                                                   {"updated_at", 1700000100},
                                                   {"last_tested", nullptr}})
                               .dump());
    EXPECT_EQ(connection_row_to_json(alpha).dump(), json.dump());  // the answer of create is the stored row

    // A stored value of the wrong kind is a read failure, not a silent default.
    exec("UPDATE connections SET created_at = 'soon' WHERE id = ?1", {SqlValue(beta.id)});
    auto broken = list_connections(db_);
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().code, "DB_ERROR");
}

TEST_F(ConnectionsTest, InstanceAddressesMustBeSafeToSendTokensTo) {
    for (const char* url :
         {"https://acme.my.salesforce.com", "http://127.0.0.1:8080", "http://localhost", ""})
        EXPECT_TRUE(create_connection(env_, db_, "ok", url, "k").ok()) << url;
    for (const char* url : {"http://acme.my.salesforce.com", "ftp://x", "https://user@evil.example"}) {
        auto refused = create_connection(env_, db_, "bad", url, "k");
        ASSERT_FALSE(refused.ok()) << url;
        EXPECT_EQ(refused.error().code, "VALIDATION_ERROR");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM connections WHERE name = 'bad'"), 0);
    ConnectionRow row = create("x");
    auto refused =
        update_connection(env_, db_, row.id, std::nullopt, std::string("http://evil.example"), std::nullopt);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(update_connection(env_, db_, row.id, std::nullopt, std::nullopt, std::nullopt)->instance_url,
              "https://login.salesforce.com");
}

// A name that reads as nothing, hides or reorders text, or outgrows a list is refused on the way in and
// on an edit, and nothing is stored.
TEST_F(ConnectionsTest, UnreadableNamesAreRefusedOnCreateAndEdit) {
    ConnectionRow row = create("Prod");
    for (const std::string& name : {std::string("\0\0", 2), std::string("\xE2\x80\x8B "),
                                    std::string("bill\xE2\x80\xAEgpj.exe"), std::string(10 << 20, 'n')}) {
        auto created = create_connection(env_, db_, name, "https://login.salesforce.com", "k");
        ASSERT_FALSE(created.ok());
        EXPECT_EQ(created.error().code, "VALIDATION_ERROR");
        EXPECT_EQ(created.error().message.rfind("Connection name ", 0), 0u) << created.error().message;
        auto edited = update_connection(env_, db_, row.id, name, std::nullopt, std::nullopt);
        ASSERT_FALSE(edited.ok());
        EXPECT_EQ(edited.error().message, created.error().message);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM connections"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM connections WHERE name = 'Prod'"), 1);
}

TEST_F(ConnectionsTest, EditsResetTheStatusAndDropTokensOnlyWhenTheOrgChanges) {
    ConnectionRow row = create("Prod");
    auto set_connected = [&] {
        exec("UPDATE connections SET status = 'connected', username = 'u@x' WHERE id = ?1",
             {SqlValue(row.id)});
    };
    set_connected();
    store_tokens(row.id);
    now_ = 1700000500;

    auto renamed =
        update_connection(env_, db_, row.id, std::string("Production"), std::nullopt, std::nullopt);
    ASSERT_TRUE(renamed.ok());
    EXPECT_EQ(renamed->name, "Production");
    EXPECT_EQ(renamed->status, "connected");
    EXPECT_EQ(renamed->updated_at, 1700000500);

    // The same address again: the status is reset, the tokens still belong to that org.
    auto same = update_connection(env_, db_, row.id, std::nullopt, row.instance_url, std::nullopt);
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(same->status, "untested");
    EXPECT_EQ(same->username, "u@x");
    EXPECT_TRUE(store_->has(tokens_key(row.id)));

    struct Case {
        std::optional<std::string> url, client;
    };
    // clang-format off
    const Case cases[] = {
        {std::string("https://other.my.salesforce.com"), std::nullopt},
        {std::nullopt, std::string("another-key")},
    };
    // clang-format on
    for (const Case& c : cases) {
        set_connected();
        store_tokens(row.id);
        auto moved = update_connection(env_, db_, row.id, std::nullopt, c.url, c.client);
        ASSERT_TRUE(moved.ok());
        EXPECT_EQ(moved->status, "untested");
        EXPECT_FALSE(any_tokens(row.id));
    }

    // A store that cannot remove the tokens stops the edit before anything changes.
    set_connected();
    store_tokens(row.id);
    store_->refuse_remove = true;
    auto stuck = update_connection(env_, db_, row.id, std::string("Renamed"),
                                   std::string("https://third.example.com"), std::nullopt);
    ASSERT_FALSE(stuck.ok());
    EXPECT_EQ(stuck.error().code, "KEYCHAIN_ERROR");
    store_->refuse_remove = false;
    auto after = update_connection(env_, db_, row.id, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after->name, "Production");
    EXPECT_EQ(after->instance_url, "https://other.my.salesforce.com");
    EXPECT_EQ(after->status, "connected");

    auto unknown = update_connection(env_, db_, "no-such-id", std::string("x"), std::nullopt, std::nullopt);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().message, "Query returned no rows");
}

TEST_F(ConnectionsTest, DisconnectSignsOutButKeepsTheAddress) {
    ConnectionRow fresh = create("Never signed in");
    EXPECT_TRUE(disconnect_connection(env_, db_, fresh.id).ok());
    EXPECT_TRUE(disconnect_connection(env_, db_, "no-such-id").ok());

    ConnectionRow row = create("Prod");
    exec("UPDATE connections SET status = 'connected', username = 'u@x', last_tested = 5 WHERE id = ?1",
         {SqlValue(row.id)});
    store_tokens(row.id);

    store_->refuse_remove = true;
    auto refused = disconnect_connection(env_, db_, row.id);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, "KEYCHAIN_ERROR");
    EXPECT_EQ(count("SELECT COUNT(*) FROM connections WHERE status = 'connected'"), 1);

    store_->refuse_remove = false;
    now_ = 1700000900;
    ASSERT_TRUE(disconnect_connection(env_, db_, row.id).ok());
    EXPECT_FALSE(any_tokens(row.id));
    auto rows = list_connections(db_);
    ConnectionRow after = rows->back().id == row.id ? rows->back() : rows->front();
    EXPECT_EQ(after.status, "untested");
    EXPECT_EQ(after.username, std::nullopt);
    EXPECT_EQ(after.instance_url, "https://login.salesforce.com");
    EXPECT_EQ(after.last_tested, 5);
    EXPECT_EQ(after.updated_at, 1700000900);
}

class DeleteConnectionTest : public ConnectionsTest {
  protected:
    void add_pool(const std::string& pool_id, const std::string& connection_id) {
        exec(
            "INSERT INTO data_pools (id, name, table_name, created_at, connection_id) VALUES (?1, 'p', 't', "
            "1, ?2)",
            {SqlValue(pool_id), SqlValue(connection_id)});
    }
    void add_hangers_on(const std::string& id, const std::string& tag) {
        exec(
            "INSERT INTO saved_queries (id, name, connection_id, soql_text, created_at, updated_at) VALUES "
            "(?1, "
            "'q', ?2, 'SELECT Id FROM Account', 1, 1)",
            {SqlValue("q-" + tag), SqlValue(id)});
        exec(
            "INSERT INTO export_history (id, connection_id, file_path, format, exported_at) VALUES (?1, ?2, "
            "'f', "
            "'csv', 1)",
            {SqlValue("e-" + tag), SqlValue(id)});
        exec(
            "INSERT INTO sync_history (id, connection_id, object_name, status, started_at) VALUES (?1, ?2, "
            "'Account', 'done', 1)",
            {SqlValue("s-" + tag), SqlValue(id)});
        exec("INSERT INTO sync_record_results (id, sync_id, operation) VALUES (?1, ?2, 'update')",
             {SqlValue("r-" + tag), SqlValue("s-" + tag)});
        exec(
            "INSERT INTO enrichment_proposals (id, connection_id, object_name, target_field, record_id, "
            "record_name, source_url, outcome, created_at) VALUES (?1, ?2, 'Account', 'F', 'r', 'n', 'u', "
            "'o', 1)",
            {SqlValue("ep-" + tag), SqlValue(id)});
        exec(
            "INSERT INTO live_snapshots (id, connection_id, object_name, created_at, updated_at, records) "
            "VALUES "
            "(?1, ?2, 'Account', 1, 1, '[]')",
            {SqlValue("ls-" + tag), SqlValue(id)});
    }
    void add_thread(const std::string& id, const std::string& pool_ids_json) {
        exec(
            "INSERT INTO chat_threads (id, kind, title, pool_ids, created_at, updated_at) VALUES (?1, 'ask', "
            "'t', "
            "?2, 1, 1)",
            {SqlValue(id), SqlValue(pool_ids_json)});
        exec(
            "INSERT INTO chat_messages (id, thread_id, role, kind, payload, created_at) VALUES (?1, ?2, "
            "'user', "
            "'text', '{}', 1)",
            {SqlValue("m-" + id), SqlValue(id)});
    }
    std::filesystem::path pool_file(const std::string& pool_id) { return pools_ / (pool_id + ".duckdb"); }
    int64_t total_rows() {
        int64_t n = 0;
        for (const char* t : {"connections", "data_pools", "saved_queries", "export_history", "sync_history",
                              "sync_record_results", "enrichment_proposals", "live_snapshots", "chat_threads",
                              "chat_messages"})
            n += count(std::string("SELECT COUNT(*) FROM ") + t);
        return n;
    }
};

// A push in progress writes the history that proves what reached the org: the connection stays, with all
// of it, until the push has finished.
TEST_F(DeleteConnectionTest, IsRefusedWhileAPushRunsAndKeepsEverything) {
    ConnectionRow row = create("Busy");
    const std::string pool = new_uuid_v4();
    add_pool(pool, row.id);
    add_hangers_on(row.id, "busy");
    exec("UPDATE sync_history SET status = 'running' WHERE id = 's-busy'");
    write_file(pool_file(pool), "duck");
    store_tokens(row.id);
    const int64_t before = total_rows();

    auto refused = delete_connection(env_, db_, row.id);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              make_app_error(codes::kValidation,
                             "A push to Salesforce is running on this connection: wait for it "
                             "to finish, then delete the connection"));
    EXPECT_EQ(total_rows(), before);
    EXPECT_TRUE(std::filesystem::exists(pool_file(pool)));

    exec("UPDATE sync_history SET status = 'success' WHERE id = 's-busy'");
    ASSERT_TRUE(delete_connection(env_, db_, row.id).ok());
    EXPECT_EQ(count("SELECT COUNT(*) FROM connections"), 0);
}

TEST_F(DeleteConnectionTest, RemovesTheConnectionWithEverythingThatHangsOffIt) {
    ConnectionRow gone = create("Gone");
    ConnectionRow kept = create("Kept");
    const std::string pool_a = new_uuid_v4(), pool_b = new_uuid_v4(), pool_kept = new_uuid_v4();
    add_pool(pool_a, gone.id);
    add_pool(pool_b, gone.id);
    add_pool(pool_kept, kept.id);
    add_hangers_on(gone.id, "gone");
    add_hangers_on(kept.id, "kept");
    add_thread("t-a", "[\"" + pool_a + "\"]");
    add_thread("t-mixed", "[\"" + pool_kept + "\",\"" + pool_b + "\"]");
    add_thread("t-kept", "[\"" + pool_kept + "\"]");
    write_file(pool_file(pool_a), "duck");
    write_file(pool_file(pool_a).string() + ".wal", "wal");
    write_file(pool_file(pool_kept), "duck");  // pool_b's file is already gone: no error
    store_tokens(gone.id);
    store_tokens(kept.id);

    ASSERT_TRUE(delete_connection(env_, db_, gone.id).ok());

    EXPECT_EQ(count("SELECT COUNT(*) FROM connections"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM data_pools"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_threads"), 1);  // t-mixed named a removed pool
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages"), 1);
    for (const char* t : {"saved_queries", "export_history", "sync_history", "sync_record_results",
                          "enrichment_proposals", "live_snapshots"})
        EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + t), 1) << t;
    EXPECT_FALSE(std::filesystem::exists(pool_file(pool_a)));
    EXPECT_FALSE(std::filesystem::exists(pool_file(pool_a).string() + ".wal"));
    EXPECT_TRUE(std::filesystem::exists(pool_file(pool_kept)));
    EXPECT_FALSE(any_tokens(gone.id));
    EXPECT_TRUE(any_tokens(kept.id));
    ASSERT_EQ(pruned_.size(), 1u);
    EXPECT_EQ(pruned_[0], (std::vector<std::string>{pool_a, pool_b}));

    int64_t before = total_rows();
    EXPECT_TRUE(delete_connection(env_, db_, "no-such-id").ok());
    EXPECT_EQ(total_rows(), before);
    EXPECT_EQ(pruned_.size(), 1u);  // no pools, no dashboard clean-up
}

TEST_F(DeleteConnectionTest, FailuresNeverLeaveAHalfDeletedConnection) {
    ConnectionRow row = create("Prod");
    const std::string pool = new_uuid_v4();
    add_pool(pool, row.id);
    add_hangers_on(row.id, "a");
    write_file(pool_file(pool), "duck");
    store_tokens(row.id);

    // A statement that fails inside the transaction undoes every earlier one.
    exec("CREATE TRIGGER no_delete BEFORE DELETE ON connections BEGIN SELECT RAISE(ABORT, 'refused'); END");
    int64_t before = total_rows();
    auto failed = delete_connection(env_, db_, row.id);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, "DB_ERROR");
    EXPECT_EQ(total_rows(), before);
    EXPECT_TRUE(std::filesystem::exists(pool_file(pool)));
    EXPECT_TRUE(any_tokens(row.id));  // the tokens go only after the rows are gone
    exec("DROP TRIGGER no_delete");

    // A keyring that refuses: the rows and files are gone all the same, and the answer says what is left.
    store_->refuse_remove = true;
    auto partial = delete_connection(env_, db_, row.id);
    ASSERT_FALSE(partial.ok());
    EXPECT_EQ(partial.error().code, "KEYCHAIN_ERROR");
    EXPECT_EQ(count("SELECT COUNT(*) FROM connections"), 0);
    EXPECT_FALSE(std::filesystem::exists(pool_file(pool)));
}

TEST_F(DeleteConnectionTest, PoolFilesAreOnlyTouchedForWellFormedIdsAndAFolderThatResolves) {
    ConnectionRow row = create("Prod");
    add_pool("../escape", row.id);
    write_file(dir_ / "escape.duckdb", "outside the pools folder");
    ASSERT_TRUE(delete_connection(env_, db_, row.id).ok());
    EXPECT_TRUE(std::filesystem::exists(dir_ / "escape.duckdb"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM data_pools"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pool_file_notes"), 0);  // the files are dealt with

    ConnectionRow other = create("Other");
    const std::string pool = new_uuid_v4();
    add_pool(pool, other.id);
    write_file(pool_file(pool), "duck");
    env_.pool_files = connection_pool_files([]() -> Result<std::filesystem::path> {
        return make_app_error(codes::kIo, "app data dir unavailable: no home");
    });
    auto failed = delete_connection(env_, db_, other.id);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "app data dir unavailable: no home");
    EXPECT_EQ(count("SELECT COUNT(*) FROM connections"), 0);  // the commit stands
    EXPECT_TRUE(std::filesystem::exists(pool_file(pool)));
    // The register says the pool was deleted, so the next start's sweep removes the file it left.
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM pool_file_notes WHERE pool_id = '" + pool + "' AND state = 'deleted'"),
        1);
}

TEST_F(DeleteConnectionTest, WaitsForABuildHoldingOneOfItsPools) {
    ConnectionRow row = create("Prod");
    const std::string pool = new_uuid_v4();
    add_pool(pool, row.id);
    std::atomic<bool> done{false};
    PoolLock build = lock_pool(pool);
    std::thread deleting([&] {
        EXPECT_TRUE(delete_connection(env_, db_, row.id).ok());
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(count("SELECT COUNT(*) FROM data_pools"), 1);
    build = PoolLock();
    deleting.join();
    EXPECT_EQ(count("SELECT COUNT(*) FROM data_pools"), 0);
}

TEST(PoolIdsTest, OnlyTheUuidFormBecomesAFileName) {
    EXPECT_TRUE(is_pool_id("0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_TRUE(is_pool_id("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    for (const char* bad : {"", "demo", "../0f8fad5b-d9cb-469f-a165-70867728950",
                            "0f8fad5b-d9cb-469f-a165_70867728950e", "0f8fad5bd9cb469fa16570867728950e"})
        EXPECT_FALSE(is_pool_id(bad)) << bad;
}

// The commands decode their arguments as the table says and answer the rows in their written form.
TEST_F(ConnectionsTest, TheListTellsWhichConnectionsNeedASignIn) {
    ConnectionRow signed_in = create("Signed in");
    ConnectionRow cleared = create("Cleared");
    ConnectionRow broken = create("Broken");
    exec("UPDATE connections SET status = 'connected'");
    create("Never signed in");  // 'untested': it asks for a sign-in already
    exec(
        "INSERT INTO connections (id, name, type, status, created_at, updated_at) VALUES ('demo', 'Sample "
        "Data', 'demo', 'connected', 1, 1)");
    ASSERT_TRUE(store_->set(tokens_key(signed_in.id), R"({"access_token":"a","refresh_token":"r"})").ok());
    ASSERT_TRUE(store_->set(tokens_key(broken.id), "{not json").ok());
    auto rows = list_connections(db_);
    ASSERT_TRUE(rows.ok());
    auto listed = connection_list_to_json(*store_, *rows);
    std::map<std::string, bool> needs;
    for (const auto& row : listed) {
        ASSERT_EQ(row.size(), 11u);
        needs[row["name"]] = row["needs_sign_in"];
    }
    EXPECT_EQ(needs, (std::map<std::string, bool>{{"Signed in", false},
                                                  {"Cleared", true},
                                                  {"Broken", true},
                                                  {"Never signed in", false},
                                                  {"Sample Data", false}}));
}

TEST_F(ConnectionsTest, CommandsAnswerRowsAndNulls) {
    testing::CommandRunner runner(db_);
    runner.states().manage(std::make_shared<CancelHandle>());
    auto run = [&](const std::string& name, Json args) { return runner.call(name, std::move(args)); };
    auto created =
        run("create_connection",
            {{"name", "Sandbox"}, {"instanceUrl", "https://test.salesforce.com"}, {"clientId", "k"}});
    ASSERT_TRUE(created.ok()) << created.error().message;
    const std::string id = (*created)["id"];
    auto edited = run("update_connection", {{"id", id}, {"name", nullptr}, {"clientId", "k2"}});
    ASSERT_TRUE(edited.ok());
    EXPECT_EQ((*edited)["name"], "Sandbox");
    EXPECT_EQ((*edited)["client_id"], "k2");
    auto listed = run("list_connections", Json::object());
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_TRUE(run("disconnect", {{"connectionId", id}})->is_null());
    EXPECT_TRUE(run("cancel_oauth", Json::object())->is_null());  // nothing waiting: still null
    EXPECT_TRUE(run("delete_connection", {{"id", id}}).ok());
    EXPECT_TRUE(run("list_connections", Json::object())->empty());
}

}  // namespace
}  // namespace quorvel
