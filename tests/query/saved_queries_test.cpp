// The saved-query library: the record as the page sees it, listing by connection, updates that touch
// only given columns, deletion, run stamps, strict row reading, and the command arguments.
#include "query/saved_queries.h"

#include "query/query_test_db.h"
#include "support/command_runner.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::CommandRunner;
using testing::QueryTestDb;

class SavedQueriesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        t.add_connection("c1");
        t.add_connection("c2");
    }
    QueryTestDb t;
};

TEST_F(SavedQueriesTest, NewQueryIsWrittenAsNineMembersWithAVersion4Id) {
    auto saved = save_query(t.db(), "Open deals", "c1", "SELECT Id FROM Opportunity", std::nullopt, 1700);
    ASSERT_TRUE(saved.ok()) << saved.error().message;
    const std::string& id = saved->id;
    ASSERT_EQ(id.size(), 36u);
    for (size_t i : {8u, 13u, 18u, 23u})
        EXPECT_EQ(id[i], '-');
    EXPECT_EQ(id[14], '4');
    EXPECT_EQ(
        saved_query_to_json(*saved).dump(),
        R"({"id":")" + id +
            R"(","name":"Open deals","connection_id":"c1","soql_text":"SELECT Id FROM Opportunity",)"
            R"("object_name":null,"last_run":null,"last_record_count":null,"created_at":1700,"updated_at":1700})");

    auto listed = list_saved_queries(t.db(), std::nullopt);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front(), *saved);
}

TEST_F(SavedQueriesTest, UnreadableNamesAreRefusedOnSaveAndRename) {
    auto saved = save_query(t.db(), "Open deals", "c1", "q", std::nullopt, 100);
    ASSERT_TRUE(saved.ok());
    for (const std::string& name : {std::string(" \t "), std::string("a\x1b[2Jb"), std::string(256, 'q')}) {
        auto refused = save_query(t.db(), name, "c1", "q", std::nullopt, 100);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().code, "VALIDATION_ERROR");
        EXPECT_EQ(refused.error().message.rfind("Query name ", 0), 0u) << refused.error().message;
        EXPECT_FALSE(update_saved_query(t.db(), saved->id, name, std::nullopt, std::nullopt, 200).ok());
    }
    auto listed = list_saved_queries(t.db(), std::nullopt);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().name, "Open deals");
}

TEST_F(SavedQueriesTest, ListingByConnectionLeavesOutOtherAndImportedRowsNewestFirst) {
    ASSERT_TRUE(save_query(t.db(), "A", "c1", "q1", "Account", 100).ok());
    ASSERT_TRUE(save_query(t.db(), "A", "c1", "q2", std::nullopt, 300).ok());  // same name: a second row
    ASSERT_TRUE(save_query(t.db(), "B", "c2", "q3", std::nullopt, 200).ok());
    t.exec(
        "INSERT INTO saved_queries (id, name, connection_id, soql_text, created_at, updated_at) "
        "VALUES ('imp', 'I', NULL, 'q4', 50, 50)");

    auto all = list_saved_queries(t.db(), std::nullopt);
    ASSERT_TRUE(all.ok());
    std::vector<std::string> soql;
    for (const auto& q : *all)
        soql.push_back(q.soql_text);
    EXPECT_EQ(soql, (std::vector<std::string>{"q2", "q3", "q1", "q4"}));

    auto c1 = list_saved_queries(t.db(), std::string("c1"));
    ASSERT_TRUE(c1.ok());
    ASSERT_EQ(c1->size(), 2u);
    EXPECT_EQ((*c1)[0].soql_text, "q2");
    EXPECT_NE((*c1)[0].id, (*c1)[1].id);
}

TEST_F(SavedQueriesTest, UpdateReplacesOnlyGivenColumnsAndCannotClearTheObjectName) {
    auto saved = save_query(t.db(), "Old", "c1", "SELECT Id FROM Account", "Account", 100);
    ASSERT_TRUE(saved.ok());

    auto renamed = update_saved_query(t.db(), saved->id, std::string("New"), std::nullopt, std::nullopt, 200);
    ASSERT_TRUE(renamed.ok()) << renamed.error().message;
    EXPECT_EQ(renamed->name, "New");
    EXPECT_EQ(renamed->soql_text, "SELECT Id FROM Account");
    EXPECT_EQ(renamed->object_name, "Account");
    EXPECT_EQ(renamed->updated_at, 200);
    EXPECT_EQ(renamed->created_at, 100);

    auto emptied = update_saved_query(t.db(), saved->id, std::nullopt, std::string(""), std::string(""), 300);
    ASSERT_TRUE(emptied.ok());
    EXPECT_EQ(emptied->soql_text, "");
    EXPECT_EQ(emptied->object_name, std::optional<std::string>(""));

    auto untouched = update_saved_query(t.db(), saved->id, std::nullopt, std::nullopt, std::nullopt, 999);
    ASSERT_TRUE(untouched.ok());
    EXPECT_EQ(untouched->updated_at, 300);

    auto missing = update_saved_query(t.db(), "nope", std::string("x"), std::nullopt, std::nullopt, 400);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), make_app_error("DB_ERROR", "Query returned no rows"));
}

TEST_F(SavedQueriesTest, DeleteClearsHistoryReferencesAndRefusesUnknownIds) {
    auto saved = save_query(t.db(), "Q", "c1", "q", std::nullopt, 100);
    ASSERT_TRUE(saved.ok());
    t.exec(
        "INSERT INTO export_history (id, query_id, connection_id, file_path, format, exported_at) "
        "VALUES ('e1', ?1, 'c1', '/x.csv', 'csv', 1)",
        {saved->id});
    ASSERT_TRUE(delete_saved_query(t.db(), saved->id).ok());
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM saved_queries"), 0);
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM export_history WHERE query_id IS NULL"), 1);
    // Gone already, or never there: the caller is told instead of a silent success.
    for (const std::string& id : {saved->id, std::string("never-there")}) {
        auto again = delete_saved_query(t.db(), id);
        ASSERT_FALSE(again.ok()) << id;
        EXPECT_EQ(again.error(), make_app_error(codes::kNotFound, "Saved query '" + id +
                                                                      "' was not found: it may have been "
                                                                      "deleted."));
    }
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM export_history"), 1);
}

TEST_F(SavedQueriesTest, SaveForAnUnknownConnectionNamesTheConnection) {
    auto saved = save_query(t.db(), "Q", "no-such-connection", "q", std::nullopt, 100);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(
        saved.error(),
        make_app_error(codes::kNotFound,
                       "Connection 'no-such-connection' was not found, so the query cannot be saved for "
                       "it: it may have been deleted."));
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM saved_queries"), 0);
}

TEST_F(SavedQueriesTest, RunStampRecordsTimeAndCountAndIgnoresUnknownIds) {
    auto saved = save_query(t.db(), "Q", "c1", "q", std::nullopt, 100);
    ASSERT_TRUE(saved.ok());
    ASSERT_TRUE(stamp_saved_query_run(t.db(), saved->id, 2500, 777).ok());
    ASSERT_TRUE(stamp_saved_query_run(t.db(), "", 1, 778).ok());
    auto listed = list_saved_queries(t.db(), std::nullopt);
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(listed->front().last_run, 777);
    EXPECT_EQ(listed->front().last_record_count, 2500);
    EXPECT_EQ(listed->front().updated_at, 777);
}

TEST_F(SavedQueriesTest, RowOfAnotherStorageTypeFailsTheWholeListing) {
    t.exec(
        "INSERT INTO saved_queries (id, name, soql_text, created_at, updated_at) VALUES ('x', 'X', 'q', "
        "'soon', 1)");
    auto listed = list_saved_queries(t.db(), std::nullopt);
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error().code, "DB_ERROR");
    EXPECT_EQ(listed.error().message, "Invalid column type Text at index: 7, name: created_at");
}

TEST_F(SavedQueriesTest, CommandsReadTheirArgumentsAndAnswerRecords) {
    CommandRunner runner(t.db());
    auto refused = runner.run("save_query", {{"name", "Q"}, {"connectionId", nullptr}, {"soqlText", "q"}});
    EXPECT_FALSE(refused.decoded);
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM saved_queries"), 0);

    auto saved = runner.run("save_query", {{"name", "Q"}, {"connectionId", "c1"}, {"soqlText", "q"}});
    ASSERT_TRUE(saved.ok());
    std::string id = saved.value()["id"];
    EXPECT_TRUE(saved.value()["object_name"].is_null());

    auto updated = runner.run("update_saved_query", {{"id", id}, {"objectName", "Lead"}});
    ASSERT_TRUE(updated.ok());
    EXPECT_EQ(updated.value()["object_name"], "Lead");

    auto listed = runner.run("list_saved_queries", {{"connectionId", nullptr}});
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(listed.value().size(), 1u);

    auto deleted = runner.run("delete_saved_query", {{"id", id}});
    ASSERT_TRUE(deleted.ok());
    EXPECT_TRUE(deleted.value().is_null());
    auto again = runner.run("delete_saved_query", {{"id", id}});
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().code, codes::kNotFound);
}

}  // namespace
}  // namespace quorvel
