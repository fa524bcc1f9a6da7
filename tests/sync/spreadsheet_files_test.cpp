// Files as the programs users edit exports with save them (tests/data/spreadsheet_files, made by its
// make_files.py), reviewed against an org that holds the same three Accounts: what a program did to a
// cell (a merged area, a number shown with leading zeros, an error value, its CSV dialect) is never an
// edit, and the untouched rows send nothing.
#include "diff_fixture.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "sync/diff_rows.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quorvel {
namespace {

using diff_testing::field;
using nlohmann::json;
using testing::TempDir;

const std::string kAcmeId = "001000000000011AAA", kBetaId = "001000000000012AAA",
                  kGammaId = "001000000000013AAA";

json files_describe() {
    return {{"name", "Account"},
            {"label", "Account"},
            {"queryable", true},
            {"fields",
             {field("Id", "Account ID", "id", false, false, false),
              field("Name", "Account Name", "string", true, true, false),
              field("Industry", "Industry", "string", true, true),
              field("BillingCity", "Billing City", "string", true, true),
              field("Phone", "Account Phone", "phone", true, true),
              field("AccountNumber", "Account Number", "string", true, true),
              field("AnnualRevenue", "Annual Revenue", "currency", true, true),
              field("Description", "Description", "textarea", true, true, true, {{"length", 32000}}),
              field("Founded__c", "Founded", "date", true, true)}}};
}

class SpreadsheetFilesTest : public testing::SalesforceTest {
  protected:
    void SetUp() override {
        SalesforceTest::SetUp();
        connect();
        org_.set_describe("Account", files_describe());
        table_.serve(org_, "Account");
        table_.put({{"Id", kAcmeId},
                    {"Name", "Acme"},
                    {"Industry", "Energy"},
                    {"BillingCity", "Boston"},
                    {"Phone", "14155550199"},
                    {"AccountNumber", "000123"},
                    {"AnnualRevenue", 1000},
                    {"Description", "Line one\nLine two"},
                    {"Founded__c", "2024-01-05"}});
        table_.put({{"Id", kBetaId},
                    {"Name", "Beta"},
                    {"Industry", "Energy"},
                    {"BillingCity", "Zürich"},
                    {"Phone", "4930123456"},
                    {"AccountNumber", "007"},
                    {"AnnualRevenue", 1234.5},
                    {"Description", "Quoted, one\nand two"},
                    {"Founded__c", "2024-01-06"}});
        table_.put({{"Id", kGammaId},
                    {"Name", "Gamma"},
                    {"Industry", "Retail"},
                    {"BillingCity", "Paris"},
                    {"Phone", nullptr},
                    {"AccountNumber", "42"},
                    {"AnnualRevenue", 2500},
                    {"Description", "Plain"},
                    {"Founded__c", "2024-01-07"}});
    }

    DiffResult review(const std::filesystem::path& path) {
        auto rows = read_diff_rows(path.string(), DateLocale::Iso);
        EXPECT_TRUE(rows.ok()) << rows.error().message;
        if (!rows.ok()) return {};
        auto result = diff_against_salesforce(env_, db_, id_, "Account", **rows);
        EXPECT_TRUE(result.ok()) << result.error().message;
        return result.ok() ? std::move(result).value() : DiffResult{};
    }

    static std::filesystem::path file(const char* name) {
        return testing::test_data_dir() / "spreadsheet_files" / name;
    }

    testing::FakeRecordTable table_;
};

// What each row says, in file order: its status word and its error or first warning.
std::vector<std::string> row_summary(const DiffResult& result) {
    std::vector<std::string> out;
    for (const DiffRow& row : result.rows) {
        std::string line = row.status == RowStatus::Unchanged  ? "unchanged"
                           : row.status == RowStatus::Modified ? "modified"
                           : row.status == RowStatus::New      ? "new"
                                                               : "error: " + row.error.value_or("");
        if (!row.warnings.empty()) line += " / " + row.warnings.front();
        out.push_back(line);
    }
    return out;
}

TEST_F(SpreadsheetFilesTest, WorkbooksOfEveryProgramSendNothingOfWhatTheProgramDid) {
    // Industry is merged over C2:C3, the phones are numbers in text-formatted cells, the account numbers
    // numbers formatted 000000 and 000, Gamma's city is #N/A, and the Ids of the last two rows are a
    // number and #DIV/0!.
    const std::vector<std::string> expected = {
        "unchanged",
        "unchanged / Industry: cell C3 lies under the merged area C2:C3, so it is left as it is; unmerge the "
        "cells to change it",
        "error: Billing City: cell D4 holds the error value #N/A, which is no value to send; correct the "
        "cell "
        "or clear it",
        "error: Record not found in Salesforce",
        "error: Id: cell A6 holds the error value #DIV/0!, not the Id of a record",
    };
    for (const char* name : {"calc.xlsx", "openpyxl.xlsx", "xlsxwriter.xlsx"}) {
        SCOPED_TRACE(name);
        const DiffResult result = review(file(name));
        EXPECT_EQ(row_summary(result), expected);
        EXPECT_EQ(result.modified_count, 0u);
        EXPECT_EQ(result.new_count, 0u);
    }
    // pandas wrote the phones as numbers (a column with a blank is one of floats).
    const DiffResult pandas = review(file("pandas.xlsx"));
    EXPECT_EQ(row_summary(pandas), (std::vector<std::string>{"unchanged", "unchanged", "unchanged"}));
}

TEST_F(SpreadsheetFilesTest, CalcCsvFilesOfBothLocalesReadAsTheirProgramWroteThem) {
    // en-US: "BillingCity " is BillingCity, Acme's city is the one edit, the #N/A a lookup left is no
    // city, and the account number 000123 is shown as its format shows it.
    const DiffResult us = review(file("calc_en_us.csv"));
    EXPECT_EQ(row_summary(us),
              (std::vector<std::string>{"modified", "unchanged",
                                        "error: Billing City: the cell holds the error value #N/A, not a "
                                        "value; correct the formula or clear the cell"}));
    ASSERT_EQ(us.rows.size(), 3u);
    ASSERT_EQ(us.rows[0].changes.size(), 1u);
    EXPECT_EQ(us.rows[0].changes[0].field, "BillingCity");
    EXPECT_EQ(us.rows[0].changes[0].new_value, "Cambridge");
    EXPECT_TRUE(us.skipped_fields.empty());

    // de-DE: semicolons, a decimal comma, dates written day.month.year; Gamma's founding day, moved in
    // the org since, is the file's.
    table_.put({{"Id", kGammaId}, {"Name", "Gamma"}, {"AnnualRevenue", 2500}, {"Founded__c", "2024-01-08"}});
    const DiffResult de = review(file("calc_de_de.csv"));
    EXPECT_EQ(row_summary(de), (std::vector<std::string>{"unchanged", "unchanged", "modified"}));
    EXPECT_EQ(de.compared_fields, (std::vector<std::string>{"Name", "AnnualRevenue", "Founded__c"}));
    ASSERT_EQ(de.rows.size(), 3u);
    ASSERT_EQ(de.rows[2].changes.size(), 1u);
    EXPECT_EQ(de.rows[2].changes[0].new_value, "2024-01-07");
}

TEST_F(SpreadsheetFilesTest, ExcelCsvFormatsReadRecordByRecord) {
    // "CSV (Macintosh)": records end at lone CRs, a cell's line break is a line feed, quoted or not.
    const DiffResult mac = review(file("excel_mac.csv"));
    EXPECT_EQ(row_summary(mac), (std::vector<std::string>{"unchanged", "unchanged", "unchanged"}));
    // "sep=;" names the separator and is no record.
    const DiffResult sep = review(file("excel_sep.csv"));
    EXPECT_EQ(row_summary(sep), (std::vector<std::string>{"unchanged", "unchanged", "unchanged"}));

    // Tab-separated beside its sidecar: the numbers keep the export's decimal point, so Gamma's
    // 12.345 is that number, not 12345 or a question.
    TempDir dir;
    const auto tab = dir / "excel_tab.csv";
    std::filesystem::copy_file(file("excel_tab.csv"), tab);
    testing::write_file(
        dir / "excel_tab.csv.meta.json",
        R"({"connection_name":"Prod","object_name":"Account","soql":"SELECT Id FROM Account",)"
        R"("exported_at":1700000000,"record_count":3,)"
        R"("field_types":{"Id":"id","Name":"string","AnnualRevenue":"currency"}})");
    const DiffResult tabbed = review(tab);
    EXPECT_EQ(row_summary(tabbed), (std::vector<std::string>{"unchanged", "unchanged", "modified"}));
    ASSERT_EQ(tabbed.rows.size(), 3u);
    ASSERT_EQ(tabbed.rows[2].changes.size(), 1u);
    EXPECT_EQ(tabbed.rows[2].changes[0].new_value, 12.345);
}

TEST_F(SpreadsheetFilesTest, AnIdOrActionCellThatAProgramFilledNamesNoRecordAndLogsNothing) {
    // An Id worked out by a formula openpyxl saved without its value, and a note that is a lookup's #N/A.
    ImportedFile file = diff_testing::file_of(
        {"Id", "Name", "[Quorvel] Note"}, {{{"Id", "=VLOOKUP(B2,Ids!A:B,2,0)"}, {"Name", "Acme"}},
                                           {{"Id", kBetaId}, {"Name", "Beta"}, {"[Quorvel] Note", "#N/A"}}});
    file.format = "xlsx";
    file.marked_cells = {{serial_cell_key(0, 0), cell_mark::kFormulaWithoutValue},
                         {serial_cell_key(1, 2), cell_mark::kErrorValue}};
    auto result = diff_against_salesforce(env_, db_, id_, "Account", file);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(
        row_summary(*result),
        (std::vector<std::string>{
            "error: Id: the cell holds the formula `=VLOOKUP(B2,Ids!A:B,2,0)` but not its value, which the "
            "program that saved the file did not work out; open the file in a spreadsheet program and save "
            "it again",
            "error: [Quorvel] Note: cell C3 holds the error value #N/A, which is no activity to log"}));
    EXPECT_EQ(result->action_count, 0u);
}

}  // namespace
}  // namespace quorvel
