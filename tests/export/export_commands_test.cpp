// The export commands as the page calls them, over the demo org: argument decoding, the answers'
// shapes, and that every export reaches the history.
#include "export/export_history.h"
#include "openpyxl_probe.h"
#include "query/query_test_db.h"
#include "support/command_runner.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::CommandRunner;
using testing::QueryTestDb;

class ExportCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override { t.add_connection("demo"); }
    QueryTestDb t;
    CommandRunner runner{t.db()};
};

TEST_F(ExportCommandsTest, QueryResultsToXlsxAndTheHistoryListing) {
    Json args = {{"connectionId", "demo"},
                 {"connectionName", "Demo"},
                 {"objectName", "Account"},
                 {"queryId", nullptr},
                 {"soql", "SELECT Id, Name FROM Account"},
                 {"records", Json::parse(R"([{"Id":"001","Name":"Acme"}, 3, null])")},
                 {"columns", {"Id", "Name"}},
                 {"filePath", (t.dir() / "out.xlsx").string()},
                 {"format", "xlsx"},
                 {"actionColumns", nullptr}};
    auto out = runner.run("export_query_results", args);
    ASSERT_TRUE(out.ok()) << (out.decoded ? out.error().message : out.decode_failure);
    std::vector<std::string> keys;
    for (const auto& [key, value] : out.value().items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "query_id", "connection_id", "file_path", "format",
                                              "record_count", "exported_at"}));
    EXPECT_EQ(out.value()["record_count"], 3);
    EXPECT_TRUE(out.value()["query_id"].is_null());

    auto listed = runner.run("list_export_history", {{"limit", nullptr}});
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed.value().size(), 1u);
    EXPECT_EQ(listed.value()[0], out.value());

    args["records"] = Json::object();
    auto rejected = runner.run("export_query_results", args);
    EXPECT_FALSE(rejected.decoded);
    auto fraction = runner.run("list_export_history", {{"limit", 1.5}});
    EXPECT_FALSE(fraction.decoded);
}

TEST_F(ExportCommandsTest, WorkbookOfAccountsWithContactsIsInTheHistory) {
    Json request = {{"connection_id", "demo"},
                    {"connection_name", "Demo"},
                    {"anchor_object", "Account"},
                    {"anchor_soql", "SELECT Id, Name FROM Account LIMIT 3"},
                    {"related", Json::parse(R"([{"object_name":"Contact","parent_field":"AccountId",
                                                 "parent":null,"fields":["Id","LastName","AccountId"]}])")},
                    {"file_path", (t.dir() / "view.xlsx").string()}};
    auto out = runner.run("export_workbook", {{"request", request}});
    ASSERT_TRUE(out.ok()) << (out.decoded ? out.error().message : out.decode_failure);
    EXPECT_GT(out.value().get<std::uint64_t>(), 3u);
    EXPECT_TRUE(std::filesystem::exists(t.dir() / "view.xlsx"));
    if (testing::openpyxl_available()) {
        // The anchor sheet holds the two fields its query chose, not every field the object has.
        auto probe = testing::probe_workbook(t.dir() / "view.xlsx");
        ASSERT_TRUE(probe.has_value());
        const auto& anchor = (*probe)["sheets"][0]["cells"];
        EXPECT_EQ(anchor["A1"][1], "Id");
        EXPECT_EQ(anchor["B1"][1], "Name");
        EXPECT_FALSE(anchor.contains("C1"));
    }
    auto listed = runner.run("list_export_history", {{"limit", nullptr}});
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed.value().size(), 1u);
    EXPECT_EQ(listed.value()[0]["connection_id"], "demo");
    EXPECT_EQ(listed.value()[0]["file_path"], (t.dir() / "view.xlsx").string());
    EXPECT_EQ(listed.value()[0]["format"], "xlsx");
    EXPECT_EQ(listed.value()[0]["record_count"], out.value());
    EXPECT_TRUE(listed.value()[0]["query_id"].is_null());

    Json missing = request;
    missing.erase("file_path");
    auto refused = runner.run("export_workbook", {{"request", missing}});
    EXPECT_FALSE(refused.decoded);
    EXPECT_NE(refused.decode_failure.find("missing field `file_path`"), std::string::npos)
        << refused.decode_failure;
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM export_history"), 1);
}

// A connection deleted while its records were on screen: nothing is written, the answer says why in
// plain words, and the same export goes through once the connection is there again.
TEST_F(ExportCommandsTest, AnExportForADeletedConnectionWritesNothingAndARetryIsNotRefused) {
    for (const char* format : {"csv", "xlsx"}) {
        SCOPED_TRACE(format);
        const std::string id = std::string("gone-") + format;
        const std::string file = (t.dir() / (std::string("gone.") + format)).string();
        Json args = {{"connectionId", id},
                     {"connectionName", "Gone"},
                     {"objectName", "Account"},
                     {"queryId", nullptr},
                     {"soql", "SELECT Id, Name FROM Account"},
                     {"records", Json::parse(R"([{"Id":"001","Name":"Acme"}])")},
                     {"columns", {"Id", "Name"}},
                     {"filePath", file},
                     {"format", format},
                     {"actionColumns", nullptr}};
        auto refused = runner.run("export_query_results", args);
        ASSERT_TRUE(refused.decoded) << refused.decode_failure;
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().code, codes::kNotFound);
        EXPECT_EQ(refused.error().message, kExportConnectionGone);
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_FALSE(std::filesystem::exists(file + ".meta.json"));
        EXPECT_EQ(t.count("SELECT COUNT(*) FROM export_history"), 0);

        t.add_connection(id);
        auto retried = runner.run("export_query_results", args);
        ASSERT_TRUE(retried.ok()) << retried.error().message;
        EXPECT_EQ(retried.value()["connection_id"], id);
        EXPECT_TRUE(std::filesystem::exists(file));
        t.exec("DELETE FROM export_history");
    }

    Json request = {{"connection_id", "gone-view"}, {"connection_name", "Gone"},
                    {"anchor_object", "Account"},   {"anchor_soql", "SELECT Id, Name FROM Account LIMIT 3"},
                    {"related", Json::array()},     {"file_path", (t.dir() / "gone-view.xlsx").string()}};
    auto workbook = runner.run("export_workbook", {{"request", request}});
    ASSERT_TRUE(workbook.decoded) << workbook.decode_failure;
    ASSERT_FALSE(workbook.ok());
    EXPECT_EQ(workbook.error().message, kExportConnectionGone);
    EXPECT_FALSE(std::filesystem::exists(t.dir() / "gone-view.xlsx"));
}

}  // namespace
}  // namespace quorvel
