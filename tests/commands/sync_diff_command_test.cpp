// compute_sync_diff as the Update CRM screen calls it, over the demo org: the order in which its
// arguments are checked, which object the rows are compared as, and the review's JSON form.
#include "import/imported_file.h"
#include "query/query_test_db.h"
#include "support/command_runner.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::CommandOutcome;
using testing::CommandRunner;
using testing::QueryTestDb;
using testing::write_file;

const char* const kSidecar = R"({"connection_name": "Demo", "object_name": "Opportunity",
  "soql": "SELECT Id, Name, CloseDate FROM Opportunity", "exported_at": 1700000000, "record_count": 1,
  "field_types": {"CloseDate": "date", "Name": "string"}})";

class SyncDiffCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        t.add_connection("demo");
        write_file(with_metadata(),
                   "Id,Name,CloseDate\n006DEMOOPP000001,Northwind - Q3 Expansion,03/04/2024\n");
        write_file(t.dir() / "export.csv.meta.json", kSidecar);
        write_file(bare(), "Id,Name,LastName\n001DEMOACC000001,Northwind Traders,Hughes\n");
    }
    std::string with_metadata() const { return (t.dir() / "export.csv").string(); }
    std::string bare() const { return (t.dir() / "bare.csv").string(); }

    CommandOutcome run(Json args) { return runner.run("compute_sync_diff", std::move(args)); }

    QueryTestDb t;
    CommandRunner runner{t.db()};
};

void expect_failure(const CommandOutcome& out, const std::string& code, const std::string& message) {
    ASSERT_TRUE(out.decoded) << out.decode_failure;
    ASSERT_FALSE(out.result->ok());
    EXPECT_EQ(out.error().code, code);
    EXPECT_EQ(out.error().message, message);
}

TEST_F(SyncDiffCommandTest, AnEmptyCsvIsRefusedWhenItIsChosenNotAtTheComparison) {
    for (const char* content : {"", "\n", "\xEF\xBB\xBF"}) {
        const std::string empty = (t.dir() / "empty.csv").string();
        write_file(empty, content);
        expect_failure(runner.run("read_import_file", {{"filePath", empty}}), "VALIDATION_ERROR",
                       "File is empty");
        auto text = runner.call_text("read_import_file", {{"filePath", empty}});
        ASSERT_FALSE(text.ok());
        EXPECT_EQ(text.error(), make_app_error(codes::kValidation, "File is empty"));
    }
    // A header alone is a file with no rows yet, read as such.
    const std::string header_only = (t.dir() / "header.csv").string();
    write_file(header_only, "Id,Name\n");
    auto read = runner.run("read_import_file", {{"filePath", header_only}});
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value()["row_count"], 0);
}

TEST_F(SyncDiffCommandTest, ArgumentsAreCheckedFileFirstThenConnectionThenObject) {
    const std::string missing = (t.dir() / "gone.csv").string();
    auto file_error = read_export_file(missing, DateLocale::Iso);
    ASSERT_FALSE(file_error.ok());
    expect_failure(run({{"filePath", missing}}), file_error.error().code, file_error.error().message);

    expect_failure(run({{"filePath", with_metadata()}, {"connectionId", nullptr}, {"objectName", "Account"}}),
                   "VALIDATION_ERROR", "No connection specified for sync");
    const std::string no_object = "No object specified for sync - file metadata is missing";
    expect_failure(run({{"filePath", bare()}, {"connectionId", "demo"}}), "VALIDATION_ERROR", no_object);
    expect_failure(run({{"filePath", with_metadata()}, {"connectionId", "demo"}, {"objectName", ""}}),
                   "VALIDATION_ERROR", no_object);
    expect_failure(run({{"filePath", bare()}, {"connectionId", "demo"}, {"objectName", "Account;"}}),
                   "VALIDATION_ERROR", "Invalid object name: Account;");

    auto bad_locale = run({{"filePath", bare()}, {"connectionId", "demo"}, {"dateLocale", "uk"}});
    EXPECT_FALSE(bad_locale.decoded);
    EXPECT_EQ(
        bad_locale.decode_failure.rfind("invalid args `dateLocale` for command `compute_sync_diff`: ", 0), 0u)
        << bad_locale.decode_failure;
}

TEST_F(SyncDiffCommandTest, TheObjectComesFromTheArgumentBeforeTheMetadata) {
    auto from_metadata = run({{"filePath", with_metadata()}, {"connectionId", "demo"}});
    ASSERT_TRUE(from_metadata.ok()) << from_metadata.error().message;
    const Json& diff = from_metadata.value();
    std::vector<std::string> keys;
    for (const auto& [key, value] : diff.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"object_name",         "connection_id",
                                              "total_rows",          "new_count",
                                              "modified_count",      "unchanged_count",
                                              "error_count",         "warning_count",
                                              "action_count",        "rows",
                                              "skipped_fields",      "compared_fields",
                                              "absent_fields",       "notices",
                                              "conflict_count",      "incoming_count",
                                              "base_snapshot",       "two_way_reason",
                                              "two_way_confirmed",   "ledger_marks",
                                              "reviewed_after_push", "file_org_id",
                                              "compared_org_id",     "other_org_confirmed"}));
    EXPECT_EQ(diff["object_name"], "Opportunity");
    EXPECT_EQ(diff["connection_id"], "demo");
    EXPECT_EQ(diff["compared_fields"], Json::parse(R"(["Name","CloseDate"])"));
    EXPECT_EQ(diff["modified_count"], 1);
    EXPECT_EQ(diff["rows"][0]["row_number"], 2);
    EXPECT_EQ(diff["rows"][0]["changes"][0]["new_value"], "2024-04-03");

    auto as_account = run({{"filePath", bare()}, {"connectionId", "demo"}, {"objectName", "Account"}});
    ASSERT_TRUE(as_account.ok()) << as_account.error().message;
    EXPECT_EQ(as_account.value()["object_name"], "Account");
    EXPECT_EQ(as_account.value()["unchanged_count"], 1);
    EXPECT_EQ(as_account.value()["skipped_fields"], Json::parse(R"(["LastName"])"));

    auto as_contact =
        run({{"filePath", with_metadata()}, {"connectionId", "demo"}, {"objectName", "Contact"}});
    ASSERT_TRUE(as_contact.ok()) << as_contact.error().message;
    EXPECT_EQ(as_contact.value()["object_name"], "Contact");
    EXPECT_EQ(as_contact.value()["rows"][0]["error"], "Record not found in Salesforce");
}

TEST_F(SyncDiffCommandTest, TheDateLocaleDecidesHowSlashDatesAreRead) {
    auto us = run({{"filePath", with_metadata()}, {"connectionId", "demo"}, {"dateLocale", "us"}});
    auto international =
        run({{"filePath", with_metadata()}, {"connectionId", "demo"}, {"dateLocale", "international"}});
    ASSERT_TRUE(us.ok() && international.ok());
    EXPECT_EQ(us.value()["rows"][0]["changes"][0]["new_value"], "2024-03-04");
    EXPECT_EQ(international.value()["rows"][0]["changes"][0]["new_value"], "2024-04-03");
}

}  // namespace
}  // namespace quorvel
