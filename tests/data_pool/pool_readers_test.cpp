// A pool synced from SOQL read back by each of its readers: the preview, the workbook export, a query and
// the describe's samples give the org's dates, date-times and numbers as the org holds them, never the
// engine's internal forms or a display rounding.
#include "data_pool/inspection.h"
#include "data_pool/org_pages.h"
#include "data_pool/pool_export.h"
#include "data_pool/pool_sync.h"
#include "data_pool/query.h"
#include "data_pool/schema.h"
#include "db/app_database.h"
#include "import/spreadsheet.h"
#include "support/fake_org_connection.h"
#include "support/fake_salesforce.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using Rows = std::vector<std::vector<std::string>>;

class PoolReadersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto conn = open_app_database(dir_.path());
        ASSERT_TRUE(conn.ok()) << conn.error().message;
        db_ = std::make_shared<DbHandle>(std::move(conn).value());
        std::filesystem::create_directories(pools_);
        env_.salesforce = testing::connect_fake_org(org_, *db_, "org1");
        env_.pools_dir = [this]() -> Result<std::filesystem::path> { return pools_; };
        env_.now = [] { return std::int64_t{1800000000}; };
        auto guard = lock_db(*db_);
        ASSERT_TRUE(guard.ok());
        auto rc = db_execute(
            *guard,
            "INSERT INTO data_pools (id, name, table_name, source_file, row_count, columns_json, created_at, "
            "connection_id, soql) VALUES ('pool-a', 'Deals', 'opportunities', 'Salesforce query', 0, '[]', "
            "1700000000, 'org1', 'SELECT Name, CloseDate, LastModifiedDate, Amount, Latitude__c, "
            "Share__c, Headcount__c FROM Opportunity')",
            {});
        ASSERT_TRUE(rc.ok()) << rc.error().message;
    }

    testing::TempDir dir_;
    std::filesystem::path pools_ = dir_ / "pools";
    std::shared_ptr<DbHandle> db_;
    testing::FakeSalesforceOrg org_;
    PoolSyncEnv env_;
};

TEST_F(PoolReadersTest, ASoqlPoolsPreviewExportAndQueryGiveTheOrgsDatesDateTimesAndNumbersExactly) {
    org_.set_describe("Opportunity", testing::describe_reply("Opportunity", {{"Name", "string"},
                                                                             {"CloseDate", "date"},
                                                                             {"LastModifiedDate", "datetime"},
                                                                             {"Amount", "currency"},
                                                                             {"Latitude__c", "double"},
                                                                             {"Share__c", "percent"},
                                                                             {"Headcount__c", "int"}}));
    org_.on("GET", "/services/data/v62.0/query", [](const testing::RecordedRequest&) {
        return testing::FakeReply{
            200, testing::query_page(
                     {R"({"attributes":{"type":"Opportunity"},"Name":"Big","CloseDate":"2024-03-01",)"
                      R"("LastModifiedDate":"2024-03-01T08:30:00.250+0000","Amount":1500.0,)"
                      R"("Latitude__c":37.7897,"Share__c":1.23456,"Headcount__c":1500})",
                      R"({"attributes":{"type":"Opportunity"},"Name":"Small","CloseDate":"1969-12-31",)"
                      R"("LastModifiedDate":"2024-12-31T23:59:59.999-0500","Amount":0.3,)"
                      R"("Latitude__c":0.30000000000000004,"Share__c":null,"Headcount__c":0})"},
                     2, "")};
    });
    auto synced = resync_data_pool(env_, *db_, "pool-a");
    ASSERT_TRUE(synced.ok()) << synced.error().message;
    const auto file = pools_ / "pool-a.duckdb";
    ASSERT_EQ(testing::pool_columns(file, "opportunities").at(2),
              (testing::PoolColumn{"LastModifiedDate", "TIMESTAMP"}));

    const Rows shown = {
        {"Big", "2024-03-01", "2024-03-01T08:30:00.250Z", "1500", "37.7897", "1.23456", "1500"},
        {"Small", "1969-12-31", "2025-01-01T04:59:59.999Z", "0.3", "0.30000000000000004", "", "0"}};
    auto preview = preview_table_page(file, "opportunities", 10, 0);
    ASSERT_TRUE(preview.ok()) << preview.error().message;
    EXPECT_EQ(preview->rows, shown);

    PoolSource source = SingleFilePool{file};
    auto answer = run_pool_source_query(source, "SELECT * FROM opportunities ORDER BY Name");
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(answer->rows, shown);
    // What a query computes from them reads the same way.
    auto computed = run_pool_source_query(
        source, "SELECT max(CloseDate), max(LastModifiedDate), sum(Amount) FROM opportunities");
    ASSERT_TRUE(computed.ok()) << computed.error().message;
    EXPECT_EQ(computed->rows, (Rows{{"2024-03-01", "2025-01-01T04:59:59.999Z", "1500.3"}}));

    // The workbook gives the same texts.
    const auto book = dir_ / "deals.xlsx";
    auto exported = export_pool_workbook(file, book.string());
    ASSERT_TRUE(exported.ok()) << exported.error().message;
    auto opened = open_xlsx_workbook(book);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    auto range = (*opened)->read_sheet("opportunities");
    ASSERT_TRUE(range.ok());
    Rows written;
    for (std::uint32_t r = 1; r <= range->last_row(); ++r) {
        std::vector<std::string> row;
        for (std::uint32_t c = 0; c <= range->last_column(); ++c) {
            const Cell* cell = range->find(r, c);
            row.push_back(cell ? sheet_cell_to_text(*cell) : "");
        }
        written.push_back(std::move(row));
    }
    EXPECT_EQ(written, shown);

    // The describe's samples are the values as the preview shows them.
    auto tables = list_pool_tables(file);
    ASSERT_TRUE(tables.ok()) << tables.error().message;
    const SchemaTable& table = tables->front();
    ASSERT_EQ(table.columns.at(2).name, "LastModifiedDate");
    std::vector<std::string> samples = table.columns.at(2).samples;
    std::sort(samples.begin(), samples.end());
    EXPECT_EQ(samples, (std::vector<std::string>{"2024-03-01T08:30:00.250Z", "2025-01-01T04:59:59.999Z"}));
}

}  // namespace
}  // namespace quorvel
