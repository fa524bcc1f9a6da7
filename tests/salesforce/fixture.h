// Shared set-up of the Salesforce client tests: a migrated database, a fake org, a memory keyring, a
// controllable clock and a recording event sink.
#pragma once

#include "core/clock.h"
#include "core/db_handle.h"
#include "core/http.h"
#include "core/sqlite.h"
#include "db/app_database.h"
#include "platform/keyring.h"
#include "salesforce/auth.h"
#include "salesforce/client.h"
#include "salesforce/records_json.h"
#include "support/fake_salesforce.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace quorvel::testing {

// Records events and, for each, the connection status seen at delivery time.
class RecordingSink : public EventSink {
  public:
    explicit RecordingSink(DbHandle db) : db_(std::move(db)) {}
    // The status stays empty when the database can't be locked, the payload is not a JSON string
    // or no row has that id. A payload that is not JSON at all makes the parse throw.
    Status deliver(const std::string& name, const std::string& payload) override {
        std::string status;
        if (auto guard = lock_db(db_); guard.ok()) {
            auto id = nlohmann::json::parse(payload);
            if (id.is_string())
                (void)db_query(*guard, "SELECT status FROM connections WHERE id = ?1",
                               {SqlValue(id.get<std::string>())},
                               [&](Statement& row) { status = row.column_text(0); });
        }
        // The database guard ended with the if block above, so the two locks are not held
        // together.
        std::lock_guard lock(mutex_);
        events.push_back({name, payload, status});
        return ok_status();
    }
    struct Event {
        std::string name, payload, status_at_delivery;
    };
    // Returns a copy made under the lock, so a test can walk it while further events arrive.
    std::vector<Event> snapshot() {
        std::lock_guard lock(mutex_);
        return events;
    }

  private:
    DbHandle db_;
    std::mutex mutex_;
    std::vector<Event> events;
};

// A memory store that can be told to refuse writes.
class FlakyStore : public CredentialStore {
  public:
    Result<std::optional<std::string>> get(const std::string& account) override {
        return inner->get(account);
    }
    Status set(const std::string& account, const std::string& secret) override {
        // A refused write does not reach the inner store, so the earlier secret stays readable;
        // get and remove ignore the flag.
        if (fail_set) return make_app_error(codes::kKeychain, "the keyring is locked");
        return inner->set(account, secret);
    }
    Status remove(const std::string& account) override { return inner->remove(account); }
    // Public so that tests can read what was stored without going through the client code, as
    // stored_bundle() does.
    std::shared_ptr<CredentialStore> inner = make_memory_credential_store();
    std::atomic<bool> fail_set{false};
};

// Code under test gets env_, whose HTTP client, keyring, clock and event sink are set up here,
// plus db_ and id_. A test usually calls connect() first, changes the replies of org_, runs one
// operation and then reads the row, the keyring or the recorded events.
class SalesforceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto conn = open_app_database(dir_.path());
        ASSERT_TRUE(conn.ok()) << conn.error().message;
        db_ = DbHandle(std::move(conn).value());
        // The sink takes its handle here, so db_ must already have been opened.
        sink_ = std::make_shared<RecordingSink>(db_);
        // Short limits turn a reply held back for many seconds into a failure within a few, which
        // tests of lost replies rely on.
        env_.http =
            make_curl_http_client({std::chrono::milliseconds(2000), std::chrono::milliseconds(3000), 0});
        env_.keyring = store_;
        // The clock reads now_ at each call, so a test that changes now_ moves time for the client
        // at once. It captures the fixture and must not be called after the fixture is gone.
        env_.now = [this] { return now_.load(); };
        AppHandle app;
        app.events = sink_;
        env_.app = app;
        // Connection ids are unique per test: the token locks are process-wide.
        id_ = "conn-" + new_uuid_v4();
    }

    // An absent instance URL or client id is stored as NULL. The row starts as 'connected', so a
    // test of that status should set another one first.
    void add_connection(const std::string& id, const std::optional<std::string>& instance_url,
                        const std::optional<std::string>& client_id = std::string("client-1"),
                        const std::string& name = "Production") {
        auto guard = lock_db(db_);
        // A failed ASSERT returns from this helper only; the test that called it carries on with
        // the failure recorded.
        ASSERT_TRUE(guard.ok());
        auto rc = db_execute(
            *guard,
            "INSERT INTO connections (id, name, instance_url, client_id, status, created_at, "
            "updated_at) VALUES (?1, ?2, ?3, ?4, 'connected', 1, 1)",
            {SqlValue(id), SqlValue(name), sql_text_or_null(instance_url), sql_text_or_null(client_id)});
        ASSERT_TRUE(rc.ok()) << rc.error().message;
    }

    // A connection on the fake org with a fresh accepted token and a refresh token.
    void connect(const std::string& access = "good-token", std::optional<std::string> refresh = "refresh-0",
                 std::optional<int64_t> expires_in = 3600) {
        add_connection(id_, org_.instance_url());
        org_.accept_access_token(access);
        // Expiry is stored as an absolute time: at 1000 with 3600 seconds to run it is 4600.
        // Without expires_in the bundle holds no expiry.
        TokenBundle bundle{access, refresh,
                           expires_in ? std::optional<int64_t>(now_ + *expires_in) : std::nullopt};
        // This write goes through store_, so fail_set may be switched on only after connect().
        ASSERT_TRUE(store_token_bundle(env_, id_, bundle).ok());
    }

    TokenBundle stored_bundle() {
        auto text = store_->inner->get(tokens_key(id_));
        EXPECT_TRUE(text.ok() && text.value());
        auto bundle = parse_token_bundle(**text);
        EXPECT_TRUE(bundle.ok());
        return bundle.ok() ? *bundle : TokenBundle{};
    }

    // Gives an empty string when no row has the id, so a deleted row differs from any named
    // status.
    std::string status_of(const std::string& id) {
        std::string status;
        auto guard = lock_db(db_);
        (void)db_query(*guard, "SELECT status FROM connections WHERE id = ?1", {SqlValue(id)},
                       [&](Statement& row) { status = row.column_text(0); });
        return status;
    }
    // A missing row and a NULL column both come back as nullopt.
    std::optional<int64_t> last_tested_of(const std::string& id) {
        std::optional<int64_t> value;
        auto guard = lock_db(db_);
        (void)db_query(*guard, "SELECT last_tested FROM connections WHERE id = ?1", {SqlValue(id)},
                       [&](Statement& row) { value = row.column_optional_int64(0); });
        return value;
    }

    // Members are destroyed in reverse order, so the directory, declared first, outlives the
    // database handles held by db_ and the sink.
    TempDir dir_;
    DbHandle db_;
    FakeSalesforceOrg org_;
    std::shared_ptr<FlakyStore> store_ = std::make_shared<FlakyStore>();
    std::shared_ptr<RecordingSink> sink_;
    std::atomic<int64_t> now_{now_unix_seconds()};
    SalesforceEnv env_;
    std::string id_;
};

}  // namespace quorvel::testing
