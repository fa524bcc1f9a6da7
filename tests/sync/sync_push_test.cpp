// The push against the fake org (chunks, rejections, failing calls, a lapsed session) and against a
// recording stand-in for the composite calls (selection, activities, ordering), with the history it
// leaves behind.
#include "sync/sync_push.h"

#include "push_rows.h"
#include "salesforce/fixture.h"
#include "sync/sync_history.h"

namespace quorvel::testing {
namespace {

const std::string kComposite = "/services/data/v62.0/composite/sobjects/";

DiffRow plain_row(std::uint64_t row_number, RowStatus status, std::optional<std::string> id) {
    DiffRow row;
    row.row_number = row_number;
    row.status = status;
    row.id = std::move(id);
    return row;
}

std::string update_id(size_t i) {
    std::string n = std::to_string(i);
    return "001U" + std::string(11 - n.size(), '0') + n + "AAA";
}

// Results have no equality of their own; this text shows every member.
std::string text_of(const SyncRecordResult& r) {
    return std::to_string(r.row_number) + "|" + r.operation + "|" + r.id.value_or("-") + "|" +
           (r.success ? "ok" : "failed") + "|" + r.error_message.value_or("-") + "|" +
           r.error_code.value_or("-");
}
std::vector<std::string> texts_of(const std::vector<SyncRecordResult>& results) {
    std::vector<std::string> out;
    for (const auto& r : results)
        out.push_back(text_of(r));
    return out;
}

// One composite call as the stand-in saw it.
struct Call {
    std::string object_name;
    std::vector<RecordJson> records;
    bool update;
};

class SyncPushTest : public SalesforceTest {
  protected:
    void SetUp() override {
        SalesforceTest::SetUp();
        deps_.now = [this] { return clock_++; };
        deps_.new_id = [this] { return "id-" + std::to_string(++ids_); };
    }

    DiffResult diff(std::string object_name, std::vector<DiffRow> rows) {
        DiffResult d;
        d.object_name = std::move(object_name);
        d.connection_id = id_;
        d.rows = std::move(rows);
        d.total_rows = d.rows.size();
        return d;
    }

    // Records every call; each record succeeds with an id from its object and position unless `reply`
    // says otherwise.
    void use_recording_writer(std::function<CompositeWriteOutcome(const Call&)> reply = {}) {
        deps_.write = [this, reply](const std::string& object, std::vector<RecordJson> records, bool update) {
            calls_.push_back({object, records, update});
            if (reply) return reply(calls_.back());
            CompositeWriteOutcome outcome;
            for (size_t i = 0; i < records.size(); ++i) {
                CompositeRecordResult r;
                r.success = true;
                r.id =
                    update ? records[i].value("Id", std::string()) : object + "-new-" + std::to_string(i + 1);
                outcome.results.push_back(r);
            }
            return outcome;
        };
    }

    Result<SyncResult> push(DiffResult d, std::optional<std::set<std::uint64_t>> selection = std::nullopt,
                            std::optional<std::string> source = std::nullopt) {
        return run_sync_push(env_, db_, std::move(d), std::move(source), std::move(selection), deps_);
    }

    SyncHistoryEntry history_row(const std::string& sync_id) {
        auto rows = list_sync_history(db_, -1);
        EXPECT_TRUE(rows.ok());
        for (auto& row : *rows)
            if (row.id == sync_id) return row;
        ADD_FAILURE() << "no history row " << sync_id;
        return {};
    }

    std::int64_t stored_results(const std::string& sync_id) {
        std::int64_t n = -1;
        auto guard = lock_db(db_);
        EXPECT_TRUE(db_query(*guard, "SELECT COUNT(*) FROM sync_record_results WHERE sync_id = ?1",
                             {SqlValue(sync_id)}, [&](Statement& row) { n = row.column_int64(0); })
                        .ok());
        return n;
    }

    void exec(const std::string& sql) {
        auto guard = lock_db(db_);
        ASSERT_TRUE(guard.ok());
        auto rc = db_execute(*guard, sql);
        ASSERT_TRUE(rc.ok()) << rc.error().message;
    }

    SyncPushDeps deps_;
    std::int64_t clock_ = 1700000000;
    int ids_ = 0;
    std::vector<Call> calls_;
};

TEST_F(SyncPushTest, CreatesThenUpdatesGoInChunksAndEveryRowGetsItsResult) {
    connect();
    std::vector<DiffRow> rows;
    // Updates first in the file, creates last: the calls still go creates first, the results by row.
    for (size_t i = 0; i < 1201; ++i)
        rows.push_back(
            modified_row(2 + i, update_id(i), {{"Phone", "old", i == 0 ? nlohmann::json() : "555"}}));
    rows.push_back(new_row(1203, {{"Name", "Acme"}, {"NumberOfEmployees", 12}, {"Rating", nullptr}}));
    rows.push_back(new_row(1204, {{"Name", "Globex"}}));
    auto result = push(diff("Account", std::move(rows)), std::nullopt, "/data/accounts.csv");
    ASSERT_TRUE(result.ok()) << result.error().message;

    EXPECT_EQ(org_.count("POST", kComposite), 1u);
    EXPECT_EQ(org_.count("PATCH", kComposite), 7u);
    auto received = org_.composite_records();
    ASSERT_EQ(received.size(), 1203u);
    EXPECT_EQ(received[0], (nlohmann::json{{"Name", "Acme"},
                                           {"NumberOfEmployees", 12},
                                           {"Rating", nullptr},
                                           {"attributes", {{"type", "Account"}}}}));
    EXPECT_EQ(
        received[2],
        (nlohmann::json{{"Id", update_id(0)}, {"Phone", nullptr}, {"attributes", {{"type", "Account"}}}}));
    EXPECT_EQ(received[1202]["Id"], update_id(1200));

    EXPECT_EQ(result->sync_id, "id-1");
    EXPECT_EQ(result->object_name, "Account");
    EXPECT_EQ(result->connection_id, id_);
    EXPECT_EQ(result->total_attempted, 1203u);
    EXPECT_EQ(result->success_count, 1203u);
    EXPECT_EQ(result->failure_count, 0u);
    EXPECT_EQ(result->inserted_count, 2u);
    EXPECT_EQ(result->updated_count, 1201u);
    EXPECT_FALSE(result->history_error.has_value());
    ASSERT_EQ(result->results.size(), 1203u);
    for (size_t i = 0; i < 1201; ++i) {
        ASSERT_EQ(result->results[i].row_number, 2 + i);
        ASSERT_EQ(result->results[i].operation, "update");
        ASSERT_EQ(result->results[i].id, update_id(i));
    }
    EXPECT_EQ(result->results[1201].row_number, 1203u);
    EXPECT_EQ(result->results[1201].operation, "insert");
    EXPECT_EQ(result->results[1201].id, "001FAKE00000001");
    EXPECT_EQ(result->results[1202].id, "001FAKE00000002");

    // The clock is read once for the run's start, once as each of the eight requests leaves, and at the end.
    EXPECT_EQ(result->started_at, 1700000000);
    EXPECT_EQ(result->completed_at, 1700000009);
    EXPECT_EQ(history_row("id-1"),
              (SyncHistoryEntry{"id-1", id_, std::nullopt, "Account", "/data/accounts.csv", "success", 1201,
                                2, 0, 1700000000, 1700000009, std::nullopt}));
    EXPECT_EQ(stored_results("id-1"), 1203);
    // The ledger keeps what each request sent, beside its answer.
    std::vector<std::string> ledger;
    {
        auto guard = lock_db(db_);
        ASSERT_TRUE(
            db_query(*guard,
                     "SELECT row_number || '|' || operation || '|' || salesforce_id || '|' || "
                     "request_position || '|' || values_sent || '|' || sent_at FROM sync_record_results "
                     "WHERE row_number IN (2, 203, 1203, 1204) ORDER BY row_number",
                     {}, [&](Statement& row) { ledger.push_back(row.column_text(0)); })
                .ok());
    }
    EXPECT_EQ(ledger, (std::vector<std::string>{
                          "2|update|" + update_id(0) + "|0|{\"Id\":\"" + update_id(0) +
                              "\",\"Phone\":null}|1700000002",
                          "203|update|" + update_id(201) + "|1|{\"Id\":\"" + update_id(201) +
                              "\",\"Phone\":\"555\"}|1700000003",
                          "1203|insert|001FAKE00000001|0|{\"Name\":\"Acme\",\"NumberOfEmployees\":12,"
                          "\"Rating\":null}|1700000001",
                          "1204|insert|001FAKE00000002|1|{\"Name\":\"Globex\"}|1700000001"}));
}

TEST_F(SyncPushTest, RefusedRecordsKeepEveryErrorWithItsFieldsAndTheRowsId) {
    connect();
    org_.reject_composite_records([](const nlohmann::json& record) -> std::optional<nlohmann::json> {
        std::string name = record.value("Name", std::string());
        if (name == "bad")
            return nlohmann::json::array({{{"statusCode", "REQUIRED_FIELD_MISSING"},
                                           {"message", "Required fields are missing: [Industry]"},
                                           {"fields", {"Industry"}}},
                                          {{"statusCode", "OTHER"}, {"message", "second"}}});
        if (record.contains("Share__c"))
            return nlohmann::json::array({{{"statusCode", "FIELD_CUSTOM_VALIDATION_EXCEPTION"},
                                           {"message", "Share must be between 0 and 100"},
                                           {"fields", {"Share__c", "Amount"}}},
                                          {{"statusCode", "INVALID_CROSS_REFERENCE_KEY"}, {"message", ""}}});
        if (name == "silent") return nlohmann::json::array();
        return std::nullopt;
    });
    auto result = push(diff("Account", {new_row(2, {{"Name", "good"}}), new_row(3, {{"Name", "bad"}}),
                                        new_row(4, {{"Name", "silent"}}),
                                        modified_row(5, "001000000000005AAA", {{"Share__c", 10, 140}})}));
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_EQ(result->results.size(), 4u);
    EXPECT_TRUE(result->results[0].success);
    EXPECT_EQ(text_of(result->results[1]),
              "3|insert|-|failed|Required fields are missing: [Industry] (field: Industry); OTHER: "
              "second|REQUIRED_FIELD_MISSING");
    EXPECT_EQ(text_of(result->results[2]), "4|insert|-|failed|Unknown error|-");
    // The reply's id is null; the row's record is known all the same.
    EXPECT_EQ(
        text_of(result->results[3]),
        "5|update|001000000000005AAA|failed|Share must be between 0 and 100 (fields: Share__c, Amount); "
        "INVALID_CROSS_REFERENCE_KEY|FIELD_CUSTOM_VALIDATION_EXCEPTION");
    EXPECT_EQ(result->success_count, 1u);
    EXPECT_EQ(result->failure_count, 3u);
    EXPECT_EQ(history_row(result->sync_id).status, "partial");
    // The history keeps the same: every error and the record's id.
    auto guard = lock_db(db_);
    std::vector<std::string> stored;
    ASSERT_TRUE(
        db_query(*guard,
                 "SELECT COALESCE(salesforce_id, '-'), error_message FROM sync_record_results "
                 "WHERE sync_id = ?1 AND operation = 'update'",
                 {SqlValue(result->sync_id)},
                 [&](Statement& row) { stored.push_back(row.column_text(0) + "|" + row.column_text(1)); })
            .ok());
    EXPECT_EQ(stored, (std::vector<std::string>{"001000000000005AAA|Share must be between 0 and 100 (fields: "
                                                "Share__c, Amount); INVALID_CROSS_REFERENCE_KEY"}));
}

TEST_F(SyncPushTest, ALaterChunkThatFailsKeepsTheResultsOfTheChunksWritten) {
    connect();
    org_.script("POST", kComposite, 2, FakeReply{400, "boom", "text/plain", {}});
    std::vector<DiffRow> rows;
    for (size_t i = 0; i < 250; ++i)
        rows.push_back(new_row(2 + i, {{"Name", "n" + std::to_string(i)}}));
    auto result = push(diff("Account", std::move(rows)));
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_EQ(result->results.size(), 250u);
    for (size_t i = 0; i < 200; ++i)
        ASSERT_TRUE(result->results[i].success && result->results[i].id) << i;
    for (size_t i = 200; i < 250; ++i)
        ASSERT_EQ(text_of(result->results[i]), std::to_string(2 + i) +
                                                   "|insert|-|failed|Composite create failed (400 Bad "
                                                   "Request): boom|API_ERROR");
    EXPECT_EQ(result->inserted_count, 200u);
    EXPECT_EQ(history_row(result->sync_id).records_inserted, 200);
    EXPECT_EQ(history_row(result->sync_id).status, "partial");
}

TEST_F(SyncPushTest, RecordsWithoutAReplyAreReportedFailed) {
    // From the org: a reply list that cannot be paired fails that chunk.
    connect();
    org_.script("POST", kComposite, 1,
                FakeReply{200, R"([{"id":"001X","success":true}])", "application/json", {}});
    auto from_org = push(diff("Account", {new_row(2, {{"Name", "a"}}), new_row(3, {{"Name", "b"}})}));
    ASSERT_TRUE(from_org.ok());
    ASSERT_EQ(from_org->results.size(), 2u);
    // Salesforce said it succeeded without saying how: the rows may have been written.
    EXPECT_EQ(text_of(from_org->results[1]),
              "3|insert|-|failed|not confirmed (may already be in Salesforce): Composite create returned 1 "
              "results for 2 records|NOT_CONFIRMED");

    // A short list given back without an error: the rows past its end are failed, not dropped.
    use_recording_writer([](const Call& call) {
        CompositeWriteOutcome outcome;
        outcome.results.push_back({std::string(call.update ? "001A" : "001N"), true, {}});
        return outcome;
    });
    // (Other values than the first push's, which the ledger would leave out.)
    DiffRow with_post = new_row(3, {{"Name", "d"}});
    with_post.action_values = {{kFeedPostColumn, "one"}};
    DiffRow post_4 = plain_row(4, RowStatus::Unchanged, "001C");
    post_4.action_values = {{kFeedPostColumn, "two"}};
    DiffRow post_5 = plain_row(5, RowStatus::Unchanged, "001D");
    post_5.action_values = {{kFeedPostColumn, "three"}};
    auto short_list = push(diff("Account", {new_row(2, {{"Name", "c"}}), with_post, post_4, post_5}));
    ASSERT_TRUE(short_list.ok());
    // Row 3 has no record id (its create got no reply), so rows 4 and 5 make the feed posts, and only the
    // first of them is answered.
    EXPECT_EQ(texts_of(short_list->results),
              (std::vector<std::string>{"2|insert|001N|ok|-|-",
                                        "3|insert|-|failed|Salesforce sent no result for this record|-",
                                        "5|feed_post|-|failed|Salesforce sent no result for this record|-"}));
    EXPECT_EQ(short_list->feed_posts_created, 1u);
    EXPECT_EQ(calls_.back().records.size(), 2u);
    EXPECT_EQ(calls_.back().records[0]["ParentId"], "001C");
}

TEST_F(SyncPushTest, AnUpdateThatTimesOutIsReadBack) {
    connect();
    env_.http = make_curl_http_client({std::chrono::milliseconds(2000), std::chrono::milliseconds(400), 0});
    org_.lose_composite_reply("PATCH", 1, std::chrono::milliseconds(1500));
    org_.lose_composite_reply("PATCH", 2, std::chrono::milliseconds(1500));
    org_.set_describe("Account", {{"name", "Account"},
                                  {"label", "Account"},
                                  {"queryable", true},
                                  {"fields",
                                   {{{"name", "Name"},
                                     {"label", "Name"},
                                     {"type", "string"},
                                     {"filterable", true},
                                     {"sortable", true},
                                     {"nillable", false}}}}});
    // The org holds the first update's value once it is sent, not the second's.
    org_.set_query_handler([&](const RecordedRequest& request) {
        const std::string soql = request.params.at("q");
        nlohmann::json record = {{"Id", "001000000000003AAA"},
                                 {"Name", org_.count("PATCH", kComposite) > 0 ? "New" : "Old"}};
        if (soql.find("001000000000004AAA") != std::string::npos)
            record = {{"Id", "001000000000004AAA"}, {"Name", "Old"}};
        return json_reply(200, {{"totalSize", 1}, {"done", true}, {"records", {record}}});
    });
    auto first = push(diff("Account", {modified_row(3, "001000000000003AAA", {{"Name", "Old", "New"}})}));
    ASSERT_TRUE(first.ok()) << first.error().message;
    EXPECT_EQ(texts_of(first->results), (std::vector<std::string>{"3|update|001000000000003AAA|ok|-|-"}));

    auto second = push(diff("Account", {modified_row(4, "001000000000004AAA", {{"Name", "Old", "New"}})}));
    ASSERT_TRUE(second.ok()) << second.error().message;
    ASSERT_EQ(second->results.size(), 1u);
    // The old value read back right after the timeout proves nothing: the update may still be running.
    EXPECT_EQ(
        texts_of(second->results),
        (std::vector<std::string>{"4|update|001000000000004AAA|failed|not confirmed (may already be in "
                                  "Salesforce): Salesforce's answer did not come in time|NOT_CONFIRMED"}));
}

TEST_F(SyncPushTest, ASessionThatLapsesDuringThePushFailsThatCallOnly) {
    connect();
    org_.script("POST", kComposite, 1,
                FakeReply{401, R"([{"errorCode":"INVALID_SESSION_ID"}])", "application/json", {}});
    org_.script("POST", kComposite, 2,
                FakeReply{401, R"([{"errorCode":"INVALID_SESSION_ID"}])", "application/json", {}});
    auto result = push(diff("Account", {new_row(2, {{"Name", "a"}}), new_row(3, {{"Name", "b"}}),
                                        modified_row(4, "001000000000004AAA", {{"Name", "x", "y"}})}));
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_EQ(result->results.size(), 3u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_FALSE(result->results[i].success);
        EXPECT_EQ(result->results[i].error_code, "SESSION_EXPIRED");
        EXPECT_EQ(result->results[i].error_message,
                  "Salesforce has signed out \"Production\". Reconnect it to carry on.");
    }
    // The push went on: the update was sent with the refreshed token.
    EXPECT_TRUE(result->results[2].success);
    EXPECT_EQ(org_.count("PATCH", kComposite), 1u);
    EXPECT_EQ(status_of(id_), "error");
    EXPECT_EQ(history_row(result->sync_id).status, "partial");
}

TEST_F(SyncPushTest, AFailedHistoryTransactionStillReturnsTheResultAndLeavesTheRunToBeInterrupted) {
    connect();
    // The row stored before the request goes out is kept; every later write of the run is refused.
    exec(
        "CREATE TRIGGER refuse_results BEFORE INSERT ON sync_record_results "
        "WHEN NEW.error_code IS NOT 'NOT_CONFIRMED' BEGIN SELECT RAISE(ABORT, 'database or disk is full'); "
        "END");
    auto result = push(diff("Account", {new_row(2, {{"Name", "a"}})}));
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(
        result->history_error,
        "The changes were sent to Salesforce, but the sync history could not be saved: database or disk is "
        "full");
    EXPECT_EQ(result->inserted_count, 1u);
    EXPECT_EQ(org_.composite_records().size(), 1u);
    SyncHistoryEntry row = history_row(result->sync_id);
    EXPECT_EQ(row.status, "running");
    EXPECT_EQ(row.completed_at, std::nullopt);
    EXPECT_EQ(row.records_inserted, 0);
    EXPECT_EQ(stored_results(result->sync_id), 1);

    auto reopened = open_app_database(dir_.path());
    ASSERT_TRUE(reopened.ok());
    auto after = list_sync_history(DbHandle(std::move(reopened).value()), std::nullopt);
    ASSERT_TRUE(after.ok());
    ASSERT_EQ(after->size(), 1u);
    EXPECT_EQ((*after)[0].status, "interrupted");
    // What the history could keep says the record may have been written.
    EXPECT_EQ((*after)[0].error_summary,
              "1 record was not confirmed by Salesforce: no answer from Salesforce had come when the run was "
              "last saved - it may have written it");
}

TEST_F(SyncPushTest, NothingIsSentWhenTheRunCannotBeRecordedOrTheObjectNameIsUnsafe) {
    connect();
    DiffResult unknown = diff("Account", {new_row(2, {{"Name", "a"}})});
    unknown.connection_id = "no-such-connection";
    auto refused = push(unknown);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), make_app_error("DB_ERROR", "FOREIGN KEY constraint failed"));

    auto unsafe = push(diff("Account/../limits", {new_row(2, {{"Name", "a"}})}));
    ASSERT_FALSE(unsafe.ok());
    EXPECT_EQ(unsafe.error(), make_app_error("VALIDATION_ERROR", "Invalid object name: Account/../limits"));

    EXPECT_TRUE(org_.requests().empty());
    auto rows = list_sync_history(db_, -1);
    ASSERT_TRUE(rows.ok());
    EXPECT_TRUE(rows->empty());
}

TEST_F(SyncPushTest, AReviewWithoutABaseIsSentOnlyOnceTheUserConfirmedIt) {
    connect();
    DiffResult two_way = diff("Account", {new_row(2, {{"Name", "a"}})});
    two_way.two_way_reason = "no_base";
    auto refused = push(two_way);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), make_app_error("VALIDATION_ERROR", kTwoWayUnconfirmed));
    EXPECT_TRUE(org_.requests().empty());
    auto rows = list_sync_history(db_, -1);
    ASSERT_TRUE(rows.ok());
    EXPECT_TRUE(rows->empty());

    two_way.two_way_confirmed = true;
    auto sent = push(two_way);
    ASSERT_TRUE(sent.ok()) << sent.error().message;
    EXPECT_EQ(sent->success_count, 1u);
}

TEST_F(SyncPushTest, OnlySelectedNewAndModifiedRowsAreWrittenAndRowsWithNothingToSendFail) {
    connect();
    use_recording_writer();
    // Each push's new rows hold values of their own: the ledger leaves out rows equal to earlier ones.
    int pushes = 0;
    auto rows = [&pushes] {
        const std::string n = std::to_string(++pushes);
        return std::vector<DiffRow>{
            new_row(2, {{"Name", "a" + n}}),
            new_row(3, nlohmann::json::object()),  // nothing to create
            modified_row(4, "001000000000004AAA", {{"Name", "x", "y"}}),
            modified_row(5, std::nullopt, {{"Name", "x", "y"}}),  // no id to update
            plain_row(6, RowStatus::Unchanged, "001000000000006AAA"),
            plain_row(7, RowStatus::Error, "001000000000007AAA"),
            new_row(8, {{"Name", "b" + n}}),
        };
    };
    struct Case {
        std::optional<std::set<std::uint64_t>> selection;
        std::vector<std::uint64_t> results;
        size_t calls;
        std::uint64_t failures;
        std::string status;
    };
    // clang-format off
    const Case cases[] = {
        {std::nullopt,                        {2, 3, 4, 5, 8}, 2, 2, "partial"},
        {std::set<std::uint64_t>{},           {},              0, 0, "success"},
        {std::set<std::uint64_t>{8, 99},      {8},             1, 0, "success"},
        {std::set<std::uint64_t>{3, 5, 6, 7}, {3, 5},          0, 2, "failed"},
    };
    // clang-format on
    for (const auto& c : cases) {
        calls_.clear();
        auto result = push(diff("Account", rows()), c.selection);
        ASSERT_TRUE(result.ok());
        std::vector<std::uint64_t> seen;
        for (const auto& r : result->results)
            seen.push_back(r.row_number);
        EXPECT_EQ(seen, c.results);
        EXPECT_EQ(calls_.size(), c.calls);
        EXPECT_EQ(result->total_attempted, c.results.size());
        EXPECT_EQ(result->failure_count, c.failures);
        EXPECT_EQ(result->success_count, c.results.size() - c.failures);
        EXPECT_EQ(history_row(result->sync_id).status, c.status);
    }
    auto both = push(diff("Account", rows()), std::set<std::uint64_t>{3, 5});
    ASSERT_TRUE(both.ok());
    EXPECT_EQ(texts_of(both->results),
              (std::vector<std::string>{std::string("3|insert|-|failed|") + kNothingToCreate + "|-",
                                        std::string("5|update|-|failed|") + kNoIdToUpdate + "|-"}));
}

TEST_F(SyncPushTest, ActivitiesGoToThePushedRowsWithAKnownRecordIdInTheirFixedOrder) {
    connect();
    use_recording_writer();
    DiffRow created = new_row(2, {{"LastName", "New"}});
    created.action_values = {{kEventColumn, "Intro"}, {kTaskColumn, "Send deck"}};
    DiffRow updated = modified_row(3, "003000000000003AAA", {{"Title", "a", "b"}});
    updated.action_values = {{kLogCallColumn, "Left a message"}, {kFeedPostColumn, "Promoted"}};
    DiffRow unchanged = plain_row(4, RowStatus::Unchanged, "003000000000004AAA");
    unchanged.action_values = {{kNoteColumn, "Met at the fair"}, {kTaskColumn, "Call back"}};
    DiffRow error = plain_row(5, RowStatus::Error, "003000000000005AAA");
    error.action_values = {{kNoteColumn, "Error rows still log"}};
    DiffRow unselected = plain_row(6, RowStatus::Unchanged, "003000000000006AAA");
    unselected.action_values = {{kNoteColumn, "not pushed"}};
    DiffRow no_id = new_row(7, nlohmann::json::object());
    no_id.action_values = {{kNoteColumn, "nowhere to attach"}};

    clock_ = 1709647629;  // 2024-03-05T14:07:09Z
    auto result = push(diff("Contact", {created, updated, unchanged, error, unselected, no_id}),
                       std::set<std::uint64_t>{2, 3, 4, 5, 7});
    ASSERT_TRUE(result.ok());

    ASSERT_EQ(calls_.size(), 7u);
    std::vector<std::string> objects;
    for (const auto& call : calls_) {
        objects.push_back(call.object_name);
        EXPECT_EQ(call.update, &call == &calls_[1]);
    }
    EXPECT_EQ(objects,
              (std::vector<std::string>{"Contact", "Contact", "FeedItem", "Note", "Task", "Task", "Event"}));
    EXPECT_EQ(calls_[2].records,
              (std::vector<RecordJson>{{{"ParentId", "003000000000003AAA"}, {"Body", "Promoted"}}}));
    ASSERT_EQ(calls_[3].records.size(), 2u);
    EXPECT_EQ(calls_[3].records[0]["ParentId"], "003000000000004AAA");
    EXPECT_EQ(calls_[3].records[1]["ParentId"], "003000000000005AAA");
    ASSERT_EQ(calls_[4].records.size(), 2u);
    // The row created in this push carries its activities on the new id.
    EXPECT_EQ(calls_[4].records[0]["WhoId"], "Contact-new-1");
    EXPECT_EQ(calls_[4].records[1]["WhoId"], "003000000000004AAA");
    EXPECT_EQ(calls_[5].records, (std::vector<RecordJson>{{{"WhoId", "003000000000003AAA"},
                                                           {"Subject", "Call: Left a message"},
                                                           {"Status", "Completed"},
                                                           {"Priority", "Normal"},
                                                           {"Type", "Call"},
                                                           {"Description", "Left a message"}}}));
    // started_at took the first reading of the clock; the event the next.
    EXPECT_EQ(calls_[6].records, (std::vector<RecordJson>{{{"WhoId", "Contact-new-1"},
                                                           {"Subject", "Intro"},
                                                           {"StartDateTime", "2024-03-05T14:07:12Z"},
                                                           {"EndDateTime", "2024-03-05T15:07:12Z"}}}));

    EXPECT_EQ(result->feed_posts_created, 1u);
    EXPECT_EQ(result->notes_created, 2u);
    EXPECT_EQ(result->tasks_created, 2u);
    EXPECT_EQ(result->calls_created, 1u);
    EXPECT_EQ(result->events_created, 1u);
    // Accepted activities are only counted; the new row without values fails instead of vanishing.
    EXPECT_EQ(result->total_attempted, 3u);
    EXPECT_EQ(text_of(result->results.back()), std::string("7|insert|-|failed|") + kNothingToCreate + "|-");
    EXPECT_EQ(history_row(result->sync_id).status, "partial");
}

TEST_F(SyncPushTest, FailedActivitiesCarryTheirRowNumbersAndSortAmongTheRows) {
    connect();
    // Feed posts: the second record is rejected. Notes: the call fails after its first chunk's replies.
    // Tasks: the call fails as a whole.
    use_recording_writer([](const Call& call) {
        CompositeWriteOutcome outcome;
        if (call.object_name == "FeedItem") {
            outcome.results.push_back({std::string("0D5A"), true, {}});
            outcome.results.push_back(
                {std::nullopt, false, {{"INVALID_CROSS_REFERENCE_KEY", "bad parent", {}}}});
        } else if (call.object_name == "Note") {
            outcome.results.push_back({std::string("002A"), true, {}});
            outcome.error =
                make_app_error("API_ERROR", "Composite create failed (503 Service Unavailable): down");
        } else if (call.object_name == "Task") {
            outcome.error = make_app_error("SESSION_EXPIRED", "signed out");
        } else {
            for (const auto& record : call.records)
                outcome.results.push_back({record.value("Id", std::string()), true, {}});
        }
        return outcome;
    });
    auto with = [](std::uint64_t n, std::map<std::string, std::string> actions) {
        DiffRow row = modified_row(n, "001000000000000" + std::to_string(n), {{"Name", "a", "b"}});
        row.action_values = std::move(actions);
        return row;
    };
    auto result =
        push(diff("Account", {with(2, {{kFeedPostColumn, "p1"}, {kNoteColumn, "n1"}}),
                              with(3, {{kFeedPostColumn, "p2"}, {kNoteColumn, "n2"}, {kTaskColumn, "t"}})}));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(calls_[3].object_name, "Task");
    EXPECT_EQ(calls_[3].records[0]["WhatId"], "0010000000000003");
    EXPECT_EQ(texts_of(result->results), (std::vector<std::string>{
                                             "2|update|0010000000000002|ok|-|-",
                                             "3|update|0010000000000003|ok|-|-",
                                             "3|feed_post|-|failed|bad parent|INVALID_CROSS_REFERENCE_KEY",
                                             "3|note|-|failed|Note batch failed: Composite create failed "
                                             "(503 Service Unavailable): down|API_ERROR",
                                             "3|task|-|failed|Task batch failed: signed out|SESSION_EXPIRED",
                                         }));
    EXPECT_EQ(result->feed_posts_created, 1u);
    EXPECT_EQ(result->notes_created, 1u);
    EXPECT_EQ(result->tasks_created, 0u);
    EXPECT_EQ(result->failure_count, 3u);
    EXPECT_EQ(history_row(result->sync_id).status, "partial");
    // The five results, and the two accepted activities the ledger keeps so they are not made again.
    EXPECT_EQ(stored_results(result->sync_id), 7);
}

TEST_F(SyncPushTest, ActivitiesKeepEveryErrorAndThoseWhoseAnswerWasLostAreNotConfirmed) {
    connect();
    use_recording_writer([](const Call& call) {
        CompositeWriteOutcome outcome;
        if (call.object_name == "FeedItem") {
            outcome.results.push_back({std::string("0D5A"), true, {}});
            outcome.results.push_back({std::nullopt,
                                       false,
                                       {{"INVALID_CROSS_REFERENCE_KEY", "bad parent", {"ParentId"}},
                                        {"FIELD_INTEGRITY_EXCEPTION", "too long", {}}}});
        } else if (call.object_name == "Note") {
            outcome.error = make_app_error("API_ERROR", "Composite request failed: Connection reset by peer");
            outcome.unconfirmed = call.records.size();
        } else {
            for (const auto& record : call.records)
                outcome.results.push_back({record.value("Id", std::string()), true, {}});
        }
        return outcome;
    });
    auto with = [](std::uint64_t n, std::map<std::string, std::string> actions) {
        DiffRow row = plain_row(n, RowStatus::Unchanged, "001000000000000" + std::to_string(n));
        row.action_values = std::move(actions);
        return row;
    };
    auto result = push(diff("Account", {with(2, {{kFeedPostColumn, "p1"}, {kNoteColumn, "n1"}}),
                                        with(3, {{kFeedPostColumn, "p2"}, {kNoteColumn, "n2"}})}));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(texts_of(result->results),
              (std::vector<std::string>{
                  "2|note|-|failed|not confirmed by Salesforce: Note batch failed: Composite request failed: "
                  "Connection reset by peer - it may have written this record|NOT_CONFIRMED",
                  "3|feed_post|-|failed|bad parent (field: ParentId); FIELD_INTEGRITY_EXCEPTION: too "
                  "long|INVALID_CROSS_REFERENCE_KEY",
                  "3|note|-|failed|not confirmed by Salesforce: Note batch failed: Composite request failed: "
                  "Connection reset by peer - it may have written this record|NOT_CONFIRMED",
              }));
}

TEST_F(SyncPushTest, OnlyActivitiesAllFailingMakeAFailedRunAndAnEmptyDiffASuccessfulOne) {
    connect();
    use_recording_writer([](const Call&) {
        CompositeWriteOutcome outcome;
        outcome.error = make_app_error("API_ERROR", "down");
        return outcome;
    });
    DiffRow row = plain_row(2, RowStatus::Unchanged, "001000000000002AAA");
    row.action_values = {{kEventColumn, "e"}, {kLogCallColumn, "c"}};
    auto failed = push(diff("Opportunity", {row}));
    ASSERT_TRUE(failed.ok());
    ASSERT_EQ(failed->results.size(), 2u);
    EXPECT_EQ(failed->results[0].error_message, "Call batch failed: down");
    EXPECT_EQ(failed->results[1].error_message, "Event batch failed: down");
    EXPECT_EQ(history_row(failed->sync_id).status, "failed");

    calls_.clear();
    auto empty = push(diff("Opportunity", {}));
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(empty->total_attempted, 0u);
    EXPECT_EQ(history_row(empty->sync_id),
              (SyncHistoryEntry{empty->sync_id, id_, std::nullopt, "Opportunity", std::nullopt, "success", 0,
                                0, 0, empty->started_at, empty->completed_at, std::nullopt}));
}

TEST(RecordResultFromCompositeTest, ReplyToResult) {
    struct Case {
        CompositeRecordResult reply;
        const char* expected;
    };
    // clang-format off
    const Case cases[] = {
        {{std::string("001A"), true, {}}, "7|update|001A|ok|-|-"},
        {{std::string("001B"), false, {{"DUPLICATE_VALUE", "dup", {"Name"}}, {"OTHER", "x", {}}}}, "7|update|001B|failed|dup (field: Name); OTHER: x|DUPLICATE_VALUE"},
        {{std::string("001C"), false, {}}, "7|update|001C|failed|Unknown error|-"},
        {{std::nullopt, false, {{"", "no code", {"A", "B"}}, {"", "nor here", {}}}}, "7|update|001ROW|failed|no code (fields: A, B); nor here|-"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(text_of(record_result_from_composite(7, "update", c.reply, std::string("001ROW"))),
                  c.expected);
}

}  // namespace
}  // namespace quorvel::testing
