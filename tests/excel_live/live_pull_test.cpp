// Pulling a query into a live workbook on the fake office and the fake org: the query made to carry Id,
// the columns, the workbook as the office opened it, the snapshot row, labels, and the failures.
#include "excel_live/live_pull.h"
#include "core/clock.h"
#include "excel_live/host_texts.h"
#include "excel_live/live_workbook.h"
#include "live_fixture.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(SoqlWithIdTest, TheIdIsAddedOnlyToAPlainSelectListWithoutOne) {
    struct Case {
        const char* soql;
        const char* rewritten;
        const char* object;
    };
    // clang-format off
    const Case cases[] = {
        {"SELECT Name, Phone FROM Account", "SELECT Id, Name, Phone FROM Account", "Account"},
        {"select name from account", "select Id, name from account", "account"},
        {"SELECT Id, Account.Name FROM Contact", "SELECT Id, Account.Name FROM Contact", "Contact"},
        {"SELECT Account.Id FROM Contact", "SELECT Id, Account.Id FROM Contact", "Contact"},
        {"SELECT COUNT() FROM Account", "SELECT COUNT() FROM Account", "Account"},
        {"SELECT Id, (SELECT Id FROM Contacts) FROM Account", "SELECT Id, (SELECT Id FROM Contacts) FROM Account", "Account"},
        {"SELECT Name FROM Account WHERE Name = 'x from y'", "SELECT Id, Name FROM Account WHERE Name = 'x from y'", "Account"},
        {"  SELECT\tname\nFROM\tLead", "  SELECT Id,\tname\nFROM\tLead", "Lead"},
        {"UPDATE Account", "UPDATE Account", nullptr},
        {"SELECT (SELECT Id FROM Account)", "SELECT (SELECT Id FROM Account)", nullptr},
        {"SELECT Name FROM ", "SELECT Id, Name FROM ", nullptr},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(soql_with_id(c.soql), c.rewritten) << c.soql;
        auto object = query_object_name(c.soql);
        if (c.object)
            EXPECT_EQ(object.value_or("(none)"), c.object) << c.soql;
        else
            EXPECT_FALSE(object) << c.soql;
    }
}

using testing::LiveSheetTest;

TEST_F(LiveSheetTest, APullWritesOpensAndAwaitsTheWorkbookAndStoresItsBase) {
    const auto first = pull();
    const std::string stem = "Opportunities " + pull_date_text(now_unix_seconds());
    EXPECT_EQ(first.workbook, stem + ".xlsx");
    EXPECT_EQ(first.sheet, "Opportunities");
    EXPECT_EQ(first.record_count, 3u);
    EXPECT_EQ(first.column_count, 5u);
    EXPECT_EQ(ops_since_mark(), (std::vector<std::string>{"host", "status", "open", "status"}));

    auto rows = rows_of("Opportunities");
    EXPECT_EQ(rows[0].dump(), R"(["Id","Name","StageName","Amount","CloseDate"])");
    EXPECT_EQ(rows[3].dump(), R"(["006000000000003AAA","Initech","Closed Won",300,null])");
    EXPECT_EQ(rows_of("Quorvel Base"), rows);
    auto links = rows_of("Quorvel Links");
    EXPECT_EQ(links[1][4], "SELECT Id, Name, StageName, Amount, CloseDate FROM Opportunity");
    EXPECT_EQ(links[1][6], "3");
    const std::string snapshot = links[1][7];
    EXPECT_NE(
        column("records", snapshot).find(R"("006000000000001AAA":{"Amount":100,"CloseDate":"2026-03-01")"),
        std::string::npos);
    // Written empty beside the records, so the row is stored without a copy of them: read as no cells.
    EXPECT_EQ(column("painted", snapshot), "");
    EXPECT_EQ(column("sf_cells", snapshot), "");

    const auto second = pull();
    EXPECT_EQ(second.workbook, stem + " (2).xlsx");
    EXPECT_TRUE(std::filesystem::exists(documents_ / second.workbook));
}

TEST_F(LiveSheetTest, WithoutCalcAPullStopsBeforeItWritesAnything) {
    host_.seed(BridgeJson::parse(R"({"running": false, "workbooks": [], "host": {"installed": false}})"));
    ops_since_mark();
    auto pulled = excel_live_pull(pull_env(), db_, "c1", "SELECT Name FROM Opportunity", std::nullopt);
    ASSERT_FALSE(pulled.ok());
    EXPECT_EQ(pulled.error(), make_app_error(codes::kValidation, host_texts::not_installed()));
    EXPECT_EQ(ops_since_mark(), (std::vector<std::string>{"host"}));
    EXPECT_TRUE(std::filesystem::is_empty(documents_.path()));
    auto guard = lock_db(db_);
    std::int64_t snapshots = -1;
    (void)db_query(*guard, "SELECT COUNT(*) FROM live_snapshots", {}, [&](Statement& s) {
        snapshots = s.column_int64(0);
        return false;
    });
    EXPECT_EQ(snapshots, 0);
}

TEST_F(LiveSheetTest, AFailedDescriptionGivesAnUncolouredWorkbookNamedAfterTheObject) {
    auto pulled =
        excel_live_pull(pull_env(), db_, "c1", "SELECT Name FROM Opportunity__x", std::string("  "));
    ASSERT_TRUE(pulled.ok()) << pulled.error().message;
    EXPECT_EQ(pulled->sheet, "Opportunity__x");
    workbook_ = pulled->workbook;
    EXPECT_EQ(rows_of("Opportunity__x")[0].dump(), R"(["Id","Name"])");
    auto sheets = host_.inspect({{"workbook", workbook_}, {"sheet", "Quorvel Links"}});
    EXPECT_TRUE(sheets.contains("rows"));
    auto base = host_.run("inspect", {{"workbook", workbook_}, {"sheet", "Quorvel Base"}});
    EXPECT_FALSE(base.ok());

    auto labelled =
        excel_live_pull(pull_env(), db_, "c1", "SELECT Name FROM Opportunity", std::string("Q4: Deals"));
    ASSERT_TRUE(labelled.ok());
    EXPECT_EQ(labelled->sheet, "Q4  Deals");
}

TEST_F(LiveSheetTest, PullFailuresSayWhatWentWrong) {
    auto unknown = excel_live_pull(pull_env(), db_, "c1", "SELECT (SELECT Id FROM X)", std::nullopt);
    EXPECT_EQ(unknown.error().message, "Could not tell which object the query reads (FROM ...)");

    host_.script_faults(BridgeJson::parse(R"([{"op": "open", "kind": "fail", "text": "no office here"}])"));
    auto refused = excel_live_pull(pull_env(), db_, "c1", "SELECT Name FROM Opportunity", std::nullopt);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message,
              "Could not open the workbook in LibreOffice Calc. Is LibreOffice Calc "
              "installed? (" +
                  host_texts::unexpected("no office here") + ")");
    // The workbook nobody could open, and the lock file Calc left beside it, are not left in Documents.
    std::size_t left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(documents_.path()))
        left += entry.path().filename().string().find("Opportunities") != std::string::npos;
    EXPECT_EQ(left, 0u);

    host_.script_faults(BridgeJson::parse(R"([{"op": "open", "kind": "noop"}])"));
    auto unseen = excel_live_pull(pull_env(std::chrono::milliseconds(300)), db_, "c1",
                                  "SELECT Name FROM Opportunity", std::nullopt);
    ASSERT_FALSE(unseen.ok());
    EXPECT_EQ(unseen.error().message.rfind("LibreOffice Calc did not open Opportunities", 0), 0u);
    EXPECT_NE(unseen.error().message.find(".xlsx within 30 seconds"), std::string::npos);

    testing::LiveOrg empty(org_, "Opportunity");
    auto none = excel_live_pull(pull_env(), db_, "c1", "SELECT Name FROM Opportunity", std::nullopt);
    EXPECT_EQ(none.error().message, "The query returned no records");
    empty.put({{"Name", "No id"}, {"Id", ""}});
    auto no_id = excel_live_pull(pull_env(), db_, "c1", "SELECT Name FROM Opportunity", std::nullopt);
    EXPECT_EQ(no_id.error().message.rfind("Quillet needs each record's Id", 0), 0u) << no_id.error().message;
}

}  // namespace
}  // namespace quorvel
