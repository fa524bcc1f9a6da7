// A CSV file as LibreOffice Calc saves one from a workbook a user filled in (openpyxl stands in for the
// other program): no sidecar, the dates written in the locale's form, the ids of 15 characters a report
// gives. Read back, reviewed and pushed to a loopback org that reads each write as the REST API does.
#include "salesforce/fixture.h"
#include "support/temp_dir.h"
#include "sync/diff_engine.h"
#include "sync/diff_rows.h"
#include "sync/fake_records.h"
#include "sync/sync_push.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace quorvel {
namespace {

using nlohmann::json;

bool report_program_runs(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

json report_field(const std::string& name, const std::string& type) {
    return {{"name", name},       {"label", name},      {"type", type},
            {"nillable", true},   {"updateable", true}, {"createable", true},
            {"filterable", true}, {"sortable", true},   {"length", type == "string" ? 120 : 0}};
}

class ReportCsvOfficeTest : public testing::SalesforceTest {
  protected:
    void SetUp() override {
        SalesforceTest::SetUp();
        if (!report_program_runs("command -v soffice >/dev/null 2>&1")) GTEST_SKIP() << "no soffice";
        if (!report_program_runs("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1"))
            GTEST_SKIP() << "no openpyxl";
        connect();
        org_.set_describe("Opportunity",
                          {{"name", "Opportunity"},
                           {"label", "Opportunity"},
                           {"queryable", true},
                           {"keyPrefix", "006"},
                           {"fields",
                            {report_field("Id", "id"), report_field("Name", "string"),
                             report_field("CloseDate", "date"), report_field("OwnerId", "reference")}}});
        org_.check_write_types(true);
        table_.serve(org_, "Opportunity");
        for (const char* id : {"006000000000001AAA", "006000000000002AAA"})
            table_.put({{"Id", id},
                        {"Name", "Deal"},
                        {"CloseDate", "2025-01-31"},
                        {"OwnerId", "005000000000001AAA"}});
    }

    testing::TempDir files_;
    testing::FakeRecordTable table_;
};

TEST_F(ReportCsvOfficeTest, DatesInTheLocalesFormAndShortIdsPushExactlyWhatWasTyped) {
    // Deal one gets a new close date (a date cell), deal two only its own values back.
    std::ofstream(files_ / "make.py") << R"py(import sys, datetime, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Data"
ws.append(["Id", "Name", "CloseDate", "OwnerId"])
ws.append(["006000000000001", "Deal", datetime.date(2025, 3, 4), "005000000000001"])
ws.append(["006000000000002", "Deal", datetime.date(2025, 1, 31), "005000000000001"])
for row in (2, 3):
    ws.cell(row=row, column=3).number_format = "MM/DD/YY"
wb.save(sys.argv[1])
)py";
    const auto book = files_ / "deals.xlsx";
    ASSERT_TRUE(report_program_runs("/usr/bin/python3 '" + (files_ / "make.py").string() + "' '" +
                                    book.string() + "'"));
    const std::string profile = "file://" + (files_ / "office-profile").string();
    ASSERT_TRUE(report_program_runs("timeout 180 soffice -env:UserInstallation='" + profile +
                                    "' --headless --norestore --nologo --convert-to csv --outdir '" +
                                    (files_ / "calc").string() + "' '" + book.string() +
                                    "' >/dev/null 2>&1"));
    const auto csv = files_ / "calc" / "deals.csv";
    std::ifstream in(csv);
    std::string header, first;
    std::getline(in, header);
    std::getline(in, first);
    // What Calc wrote: the date in the locale's form, the ids as they were typed.
    ASSERT_EQ(first, "006000000000001,Deal,03/04/2025,005000000000001");

    auto rows = read_diff_rows(csv.string(), DateLocale::Us);
    ASSERT_TRUE(rows.ok()) << rows.error().message;
    auto diff = diff_against_salesforce(env_, db_, id_, "Opportunity", **rows);
    ASSERT_TRUE(diff.ok()) << diff.error().message;
    ASSERT_EQ(diff->rows.size(), 2u);
    EXPECT_EQ(diff->modified_count, 1u);
    EXPECT_EQ(diff->unchanged_count, 1u);
    ASSERT_EQ(diff->rows[0].changes.size(), 1u);
    EXPECT_EQ(diff->rows[0].changes[0].new_value, "2025-03-04");

    auto pushed = run_sync_push(env_, db_, *diff, csv.string(), std::nullopt);
    ASSERT_TRUE(pushed.ok()) << pushed.error().message;
    EXPECT_EQ(pushed->success_count, 1u);
    const auto sent = org_.composite_records();
    ASSERT_EQ(sent.size(), 1u);
    json fields = sent[0];
    fields.erase("attributes");
    EXPECT_EQ(fields, json({{"Id", "006000000000001AAA"}, {"CloseDate", "2025-03-04"}}));
}

}  // namespace
}  // namespace quorvel
