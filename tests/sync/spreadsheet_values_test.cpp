// Files as spreadsheet programs save them after the user edited a few cells, reviewed and pushed to a
// loopback org: what the program did to the cells nobody touched (leading zeros dropped, long numbers
// in scientific form, a percent format, decomposed characters, blanks, error values, the forms of the
// user's locale) is never sent as an edit, and the rows the user did edit send exactly what was typed.
#include "diff_fixture.h"
#include "support/temp_dir.h"
#include "sync/diff_rows.h"
#include "sync/sync_push.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::spreadsheet_values {
namespace {

using namespace diff_testing;
using nlohmann::json;
using testing::TempDir;
using testing::write_file;

const std::string kAlpha = "001000000000001AAA";
const std::string kBeta = "001000000000002AAA";
const std::string kGamma = "001000000000003AAA";

json accounts_describe() {
    return {{"name", "Account"},
            {"label", "Account"},
            {"queryable", true},
            {"keyPrefix", "001"},
            {"fields",
             {field("Id", "Account ID", "id", false, false, false),
              field("Name", "Account Name", "string", true, true, false),
              field("Phone", "Phone", "phone", true, true),
              field("BillingPostalCode", "Postal Code", "string", true, true),
              field("AccountNumber", "Account Number", "string", true, true),
              field("Industry", "Industry", "picklist", true, true, true,
                    {{"picklistValues", {{{"value", "Energy"}, {"active", true}}}}}),
              field("City__c", "City", "string", true, true),
              field("Discount__c", "Discount", "percent", true, true),
              field("AnnualRevenue", "Annual Revenue", "currency", true, true),
              field("Active__c", "Active", "boolean", true, true, false, {{"defaultedOnCreate", true}}),
              field("Since__c", "Since", "date", true, true),
              field("NextCall__c", "Next Call", "datetime", true, true)}}};
}

class SpreadsheetValuesTest : public testing::SalesforceTest {
  protected:
    void SetUp() override {
        SalesforceTest::SetUp();
        connect();
        org_.set_describe("Account", accounts_describe());
        org_.check_write_types(true);
        table_.serve(org_, "Account");
        table_.put({{"Id", kAlpha},
                    {"Name", "Alpha"},
                    {"Phone", "491701234567"},
                    {"BillingPostalCode", "00501"},
                    {"AccountNumber", "000123"},
                    {"Industry", "Energy"},
                    {"City__c", "Z\u00FCrich"},
                    {"Discount__c", 12.5},
                    {"AnnualRevenue", 1234.5},
                    {"Active__c", true},
                    {"Since__c", "2024-01-05"},
                    {"NextCall__c", "2024-01-05T09:30:00.000+0000"}});
        table_.put({{"Id", kBeta},
                    {"Name", "Beta"},
                    {"Phone", "14155550199"},
                    {"BillingPostalCode", "02134"},
                    {"AccountNumber", "123456789012345"},
                    {"Industry", "Retail"},
                    {"City__c", "K\u00F6ln"},
                    {"Discount__c", 1.5},
                    {"AnnualRevenue", 1},
                    {"Active__c", false},
                    {"Since__c", "2025-01-15"},
                    {"NextCall__c", "2025-01-15T09:30:00.000+0000"}});
        table_.put({{"Id", kGamma},
                    {"Name", "Gamma"},
                    {"Phone", "491709999999"},
                    {"Active__c", false},
                    {"AnnualRevenue", 123456789012345}});
    }

    Result<DiffResult> review(const std::string& name, const std::string& text) {
        write_file(files_ / name, text);
        auto rows = read_diff_rows((files_ / name).string(), DateLocale::Iso);
        if (!rows.ok()) return rows.error();
        return diff_against_salesforce(env_, db_, id_, "Account", **rows);
    }

    // Every row of the review pushed; the records the org received, without their attributes.
    std::vector<json> push(const DiffResult& diff) {
        const std::size_t before = org_.composite_records().size();
        auto pushed = run_sync_push(env_, db_, diff, std::nullopt, std::nullopt);
        EXPECT_TRUE(pushed.ok()) << pushed.error().message;
        std::vector<json> sent;
        const auto all = org_.composite_records();
        for (std::size_t i = before; i < all.size(); ++i) {
            json record = all[i];
            record.erase("attributes");
            sent.push_back(std::move(record));
        }
        return sent;
    }

    TempDir files_;
    testing::FakeRecordTable table_;
};

struct ExpectedRow {
    RowStatus status;
    std::vector<std::string> warnings = {};
    std::string error = {};
};

struct FileCase {
    const char* name;
    std::string file;  // as saved: a .csv name and its bytes
    std::string text;
    std::vector<ExpectedRow> rows;
    std::vector<json> sent;  // what the push writes: only the rows the user edited
};

void expect_rows(const DiffResult& diff, const std::vector<ExpectedRow>& expected) {
    ASSERT_EQ(diff.rows.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(diff.rows[i].row_number));
        EXPECT_EQ(diff.rows[i].status, expected[i].status) << diff.rows[i].error.value_or("");
        EXPECT_EQ(diff.rows[i].warnings, expected[i].warnings);
        EXPECT_EQ(diff.rows[i].error.value_or(""), expected[i].error);
    }
}

TEST_F(SpreadsheetValuesTest, WhatTheProgramDidToUntouchedCellsIsNeverPushed) {
    const std::string zeros =
        "Postal Code: Salesforce holds 00501; the file's 501 looks like the spreadsheet "
        "dropped its leading zeros: left as it is";
    const std::string number =
        "Account Number: Salesforce holds 000123; the file's 123 looks like the "
        "spreadsheet dropped its leading zeros: left as it is";
    auto scientific = [](const std::string& label, const std::string& org, const std::string& shown) {
        return label + ": Salesforce holds " + org + "; the file's " + shown +
               " looks like the spreadsheet wrote it in scientific form: left as it is";
    };
    // clang-format off
    const FileCase cases[] = {
        {"leading zeros dropped by Excel's CSV and Calc's default import", "zeros.csv",
         "Id,BillingPostalCode,AccountNumber,Phone\n" + kAlpha + ",501,123,491701234567\n" + kBeta + ",2134,124,14155550199\n" + kGamma +
             ",,,491709999999.0\n",
         {{RowStatus::Unchanged, {zeros, number}},
          {RowStatus::Modified, {"Postal Code: Salesforce holds 02134; the file's 2134 looks like the spreadsheet "
                                 "dropped its leading zeros: left as it is"}},
          {RowStatus::Unchanged, {"Phone: Salesforce holds 491709999999; the file's 491709999999.0 looks like "
                                  "the spreadsheet wrote it as a decimal number: left as it is"}}},
         {{{"Id", kBeta}, {"AccountNumber", "124"}}}},
        {"long numbers in Excel's scientific form", "scientific.csv",
         "Id,Name,Phone,AccountNumber\n" + kAlpha + ",Alpha,4.91701E+11,123\n" + kBeta +
             ",Beta,1.41556E+10,1.23457E+14\n" + kGamma + ",Gamma,4.91701E+11,\n,New,4.91701E+11,\n",
         {{RowStatus::Unchanged, {scientific("Phone", "491701234567", "4.91701E+11"), number}},
          {RowStatus::Unchanged, {scientific("Phone", "14155550199", "1.41556E+10"),
                                  scientific("Account Number", "123456789012345", "1.23457E+14")}},
          {RowStatus::Error, {}, "Phone: `4.91701E+11` is a number in scientific form, which keeps only some of "
                                 "its digits; format the column as text and type the whole value"},
          {RowStatus::Error, {}, "Phone: `4.91701E+11` is a number in scientific form, which keeps only some of "
                                 "its digits; format the column as text and type the whole value"}},
         {}},
        {"error values a lookup formula left in the CSV", "errors.csv",
         "Id,City__c,AnnualRevenue,[Quorvel] Note\n" + kAlpha + ",#N/A,1234.5,\n" + kBeta +
             ",K\u00F6ln,#DIV/0!,#NAME?\n" + kGamma + ",Berlin,1.23457E+14,\n#N/A,Paris,,\n",
         {{RowStatus::Error, {}, "City: the cell holds the error value #N/A, not a value; correct the formula or "
                                 "clear the cell"},
          {RowStatus::Error, {}, "Annual Revenue: the cell holds the error value #DIV/0!, not a value; correct "
                                 "the formula or clear the cell; [Quorvel] Note: the cell holds the error value "
                                 "#NAME?, not a text; correct the formula or clear the cell"},
          {RowStatus::Modified, {scientific("Annual Revenue", "123456789012345", "1.23457E+14")}},
          {RowStatus::Error, {}, "Id: cell A5 holds the error value #N/A, not the Id of a record"}},
         {{{"Id", kGamma}, {"City__c", "Berlin"}}}},
        {"blanks the org trims and decomposed characters of macOS", "blanks.csv",
         "Id,Industry,Phone,City__c\n" + kAlpha + " ,Energy ,491701234567 ,Zu\u0308rich\n" + kBeta +
             ",Retail, ,K\u00F6ln\n",
         {{RowStatus::Unchanged}, {RowStatus::Modified}},
         {{{"Id", kBeta}, {"Phone", nullptr}}}},
        {"dates, checkboxes and numbers in the forms of the user's locale", "locale.csv",
         "Id,Since__c,NextCall__c,Active__c,AnnualRevenue,Discount__c\n" + kAlpha +
             ",05.01.2024,05.01.2024 09:30,WAHR,\"1 234,5\",\"12,5%\"\n" + kBeta +
             ",15.01.2025,1/15/2025 9:30,FAUX,1,\"1,5 %\"\n" + kGamma +
             ",06.01.2024,1/16/2025 10:00,VRAI,\"2\u00A0000\",15%\n",
         {{RowStatus::Unchanged}, {RowStatus::Unchanged}, {RowStatus::Modified}},
         {{{"Id", kGamma}, {"Since__c", "2024-01-06"}, {"NextCall__c", "2025-01-16T10:00:00Z"},
           {"Active__c", true}, {"AnnualRevenue", 2000.0}, {"Discount__c", 15.0}}}},
        {"a tab-separated file whose numbers have decimal points", "tabs.csv",
         "Id\tAnnualRevenue\n" + kAlpha + "\t1234.5\n" + kBeta + "\t12.345\n",
         {{RowStatus::Unchanged}, {RowStatus::Modified}},
         {{{"Id", kBeta}, {"AnnualRevenue", 12.345}}}},
        {"a decimal-comma number whose other reading is the record's", "semicolons.csv",
         "Id;AnnualRevenue\n" + kBeta + ";1.000\n" + kGamma + ";1.500\n",
         {{RowStatus::Unchanged, {"Annual Revenue: `1.000` reads as 1000 or as 1; Salesforce holds 1, so it is "
                                  "left as it is"}},
          {RowStatus::Error, {}, "Annual Revenue: `1.500` reads as 1500 or as 1.5; write it without a thousands "
                                 "separator"}},
         {}},
        {"a column whose values show its decimal comma", "semicolons.csv",
         "Id;AnnualRevenue\n" + kBeta + ";1.000\n" + kAlpha + ";1.234,5\n",
         {{RowStatus::Modified}, {RowStatus::Unchanged}},
         {{{"Id", kBeta}, {"AnnualRevenue", 1000.0}}}},
    };
    // clang-format on
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto diff = review(c.file, c.text);
        ASSERT_TRUE(diff.ok()) << diff.error().message;
        expect_rows(*diff, c.rows);
        EXPECT_EQ(push(*diff), c.sent);
    }
}

TEST_F(SpreadsheetValuesTest, AWorkbooksNumberCellsAndPercentFormatReadAsTheCellsShowThem) {
    // A phone and an account number held as number cells, and a percent format put on the Discount
    // column after the export: 12.5 shows as 1250%, the value under it untouched.
    ImportedFile file = file_of(
        {"Id", "Phone", "AccountNumber", "Discount__c"},
        {{{"Id", kAlpha}, {"Phone", 491701234567}, {"AccountNumber", 123.0}, {"Discount__c", 12.5}},
         {{"Id", kBeta}, {"Phone", 14155550100.0}, {"AccountNumber", 123456789012345}, {"Discount__c", 0.15}},
         // A code too long for a spreadsheet's digits: never written out as digits.
         {{"Id", kGamma}, {"AccountNumber", 1.2345678901234567e19}}});
    file.format = "xlsx";
    file.marked_cells = {{serial_cell_key(0, 3), cell_mark::kPercentFormat},
                         {serial_cell_key(1, 3), cell_mark::kPercentFormat}};
    auto diff = diff_against_salesforce(env_, db_, id_, "Account", file);
    ASSERT_TRUE(diff.ok()) << diff.error().message;
    expect_rows(*diff,
                {{RowStatus::Unchanged,
                  {"Account Number: Salesforce holds 000123; the file's 123 looks like the spreadsheet "
                   "dropped its leading zeros: left as it is",
                   "Discount: the cell shows 1250%; its value 12.5 is what Salesforce holds, so it is left "
                   "as it is"}},
                 {RowStatus::Modified},
                 {RowStatus::Error,
                  {},
                  "Account Number: `1.23456789012346E+19` is a number in scientific form, which keeps only "
                  "some of its digits; format the column as text and type the whole value"}});
    // The phone goes as the text the cell shows, never as 14155550100.0.
    EXPECT_EQ(push(*diff),
              (std::vector<json>{{{"Id", kBeta}, {"Phone", "14155550100"}, {"Discount__c", 15.0}}}));
}

}  // namespace
}  // namespace quorvel::spreadsheet_values
