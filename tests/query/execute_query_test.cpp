// Running queries, listing and describing objects against the loopback fake org: every page is
// collected, COUNT() answers no records, failures come back unchanged, and a run stamps its saved query.
#include "query/execute_query.h"
#include "query/saved_queries.h"
#include "salesforce/fixture.h"
#include "salesforce/rest_api.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::SalesforceTest;

class ExecuteQueryTest : public SalesforceTest {
  protected:
    std::string saved_query_id() {
        auto saved = save_query(db_, "Q", id_, "SELECT Id FROM Account", std::nullopt, 100);
        EXPECT_TRUE(saved.ok());
        return saved.ok() ? saved->id : std::string();
    }
    SavedQuery stored(const std::string& query_id) {
        auto rows = list_saved_queries(db_, std::nullopt);
        EXPECT_TRUE(rows.ok());
        for (const auto& row : *rows)
            if (row.id == query_id) return row;
        return {};
    }
};

std::string page(std::uint64_t total, size_t from, size_t count, std::optional<std::string> next) {
    nlohmann::json body = {{"totalSize", total}, {"done", !next.has_value()}};
    nlohmann::json records = nlohmann::json::array();
    for (size_t i = from; i < from + count; ++i)
        records.push_back({{"attributes", {{"type", "Account"}}}, {"Id", "001" + std::to_string(i)}});
    body["records"] = records;
    if (next) body["nextRecordsUrl"] = *next;
    return body.dump();
}

TEST_F(ExecuteQueryTest, EveryPageIsCollectedAndTheStampCountsFetchedRecords) {
    connect();
    org_.set_query_pages({page(3000, 0, 1000, "/services/data/v62.0/query/page-1"),
                          page(3000, 1000, 1000, "/services/data/v62.0/query/page-2"),
                          page(3000, 2000, 500, {})});
    std::string query_id = saved_query_id();

    auto result = execute_query(env_, db_, id_, "SELECT Id FROM Account", query_id, std::nullopt, 4242);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->total_size, 3000u);
    EXPECT_EQ(result->fetched_count, 2500u);
    EXPECT_EQ(result->columns, std::vector<std::string>{"Id"});
    EXPECT_EQ(result->records.front(), nlohmann::json({{"Id", "0010"}}));
    EXPECT_EQ(result->records.back(), nlohmann::json({{"Id", "0012499"}}));
    EXPECT_EQ(org_.count("GET", "/services/data/v62.0/query"), 1u);

    SavedQuery q = stored(query_id);
    EXPECT_EQ(q.last_record_count, 2500);
    EXPECT_EQ(q.last_run, 4242);
    EXPECT_EQ(q.updated_at, 4242);
}

TEST_F(ExecuteQueryTest, CountQueryGivesTheOrgsTotalAndNoRecords) {
    connect();
    org_.set_query_pages({R"({"totalSize": 42, "done": true, "records": []})"});
    auto result = execute_query(env_, db_, id_, "SELECT COUNT() FROM Account", std::nullopt, std::nullopt, 1);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(query_result_to_json(*result).dump(),
              R"({"total_size":42,"fetched_count":0,"records":[],"columns":[]})");
}

TEST_F(ExecuteQueryTest, FailuresComeBackUnchangedAndStampNothing) {
    connect();
    std::string query_id = saved_query_id();
    org_.script("GET", "/services/data/v62.0/query", 1, {400, R"([{"errorCode":"MALFORMED_QUERY"}])"});
    auto result = execute_query(env_, db_, id_, "SELEC Id", query_id, std::nullopt, 99);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), make_app_error("API_ERROR", "SOQL failed (400 Bad Request): MALFORMED_QUERY"));
    EXPECT_FALSE(stored(query_id).last_run.has_value());

    // An id naming no saved query is not an error.
    org_.set_query_records({nlohmann::json{{"Id", "1"}}});
    auto unknown =
        execute_query(env_, db_, id_, "SELECT Id FROM Account", std::string("missing"), std::nullopt, 5);
    ASSERT_TRUE(unknown.ok()) << unknown.error().message;
    EXPECT_EQ(unknown->fetched_count, 1u);
}

TEST_F(ExecuteQueryTest, ObjectListKeepsQueryableObjectsInOrgOrder) {
    connect();
    org_.set_sobjects({{"encoding", "UTF-8"},
                       {"sobjects",
                        {{{"name", "A"}, {"label", "A"}, {"queryable", true}, {"custom", false}},
                         {{"name", "B"}, {"label", "B"}, {"queryable", false}},
                         {{"name", "C__c"}, {"label", "C"}, {"queryable", true}}}}});
    auto items = list_sobjects(env_, db_, id_);
    ASSERT_TRUE(items.ok()) << items.error().message;
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0].name, "A");
    EXPECT_EQ((*items)[1].name, "C__c");
}

TEST_F(ExecuteQueryTest, DescribeRefusesNamesThatAreNotApiNamesBeforeAnyRequest) {
    connect();
    auto refused = describe_sobject(env_, db_, id_, "Account/../limits");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, "VALIDATION_ERROR");
    EXPECT_EQ(org_.requests().size(), 0u);
}

}  // namespace
}  // namespace quorvel
