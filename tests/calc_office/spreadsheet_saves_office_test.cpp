// An export as the programs users edit it in save it again: LibreOffice Calc in English and in German,
// pandas (read_csv and to_csv, to_excel through XlsxWriter) and openpyxl. The cells nobody touched come
// back as the program writes them (leading zeros dropped, German dates, checkbox words and decimal
// commas, number cells); the review finds them unchanged and the push sends only the one edited cell.
#include "salesforce/fixture.h"
#include "support/temp_dir.h"
#include "sync/diff_engine.h"
#include "sync/diff_rows.h"
#include "sync/fake_records.h"
#include "sync/sync_push.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace quorvel::spreadsheet_saves {
namespace {

using nlohmann::json;

const std::string kFirst = "001000000000001AAA";
const std::string kSecond = "001000000000002AAA";

bool saving_program_runs(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

json saved_field(const std::string& name, const std::string& label, const std::string& type) {
    return {{"name", name},       {"label", label},     {"type", type},
            {"nillable", true},   {"updateable", true}, {"createable", true},
            {"filterable", true}, {"sortable", true},   {"length", type == "string" ? 120 : 0}};
}

class SpreadsheetSavesOfficeTest : public testing::SalesforceTest {
  protected:
    void SetUp() override {
        SalesforceTest::SetUp();
        connect();
        org_.set_describe(
            "Account",
            {{"name", "Account"},
             {"label", "Account"},
             {"queryable", true},
             {"keyPrefix", "001"},
             {"fields",
              {saved_field("Id", "Account ID", "id"), saved_field("Name", "Account Name", "string"),
               saved_field("Phone", "Phone", "phone"),
               saved_field("BillingPostalCode", "Postal Code", "string"),
               saved_field("AccountNumber", "Account Number", "string"),
               saved_field("Since__c", "Since", "date"), saved_field("NextCall__c", "Next Call", "datetime"),
               saved_field("Active__c", "Active", "boolean"),
               saved_field("AnnualRevenue", "Annual Revenue", "currency"),
               saved_field("Discount__c", "Discount", "percent")}}});
        org_.check_write_types(true);
        table_.serve(org_, "Account");
        for (const auto& [id, name] : {std::pair{kFirst, "Alpha"}, {kSecond, "Beta"}})
            table_.put({{"Id", id},
                        {"Name", name},
                        {"Phone", "491701234567"},
                        {"BillingPostalCode", "00501"},
                        {"AccountNumber", "000123"},
                        {"Since__c", "2024-01-05"},
                        {"NextCall__c", "2024-01-05T09:30:00.000+0000"},
                        {"Active__c", true},
                        {"AnnualRevenue", 1234.5},
                        {"Discount__c", 12.5}});
        // The export as Quorvel writes it; the second row's name is the user's one edit.
        write(files_ / "accounts.csv",
              "Id,Name,Phone,BillingPostalCode,AccountNumber,Since__c,NextCall__c,Active__c,AnnualRevenue,"
              "Discount__c\n" +
                  kFirst +
                  ",Alpha,491701234567,00501,000123,2024-01-05,2024-01-05T09:30:00Z,true,1234.5,12.5\n" +
                  kSecond +
                  ",Beta Renamed,491701234567,00501,000123,2024-01-05,2024-01-05T09:30:00Z,true,1234.5,"
                  "12.5\n");
    }

    static void write(const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    // Runs a Python script of the test with the file paths after it.
    bool python(const std::string& script, const std::vector<std::filesystem::path>& paths) {
        write(files_ / "script.py", script);
        std::string command = "/usr/bin/python3 '" + (files_ / "script.py").string() + "'";
        for (const auto& path : paths)
            command += " '" + path.string() + "'";
        return saving_program_runs(command + " >/dev/null 2>&1");
    }

    // Calc converts `input` to CSV in `folder`, its user interface in `language`; `filter` the export
    // options (separator, quote, character set, first line).
    bool calc(const std::filesystem::path& input, const std::filesystem::path& folder, const char* language,
              const char* filter) {
        const std::string profile = "file://" + (files_ / "office-profile").string();
        return saving_program_runs(std::string("LANG=") + language + " LC_ALL=" + language +
                                   " timeout 180 soffice -env:UserInstallation='" + profile +
                                   "' --headless --norestore --nologo --convert-to '" + filter +
                                   "' --outdir '" + folder.string() + "' '" + input.string() +
                                   "' >/dev/null 2>&1");
    }

    // The review of the file as the program saved it: every row found, the first unchanged, the second
    // sending its new name alone.
    void expect_only_the_edit_is_sent(const std::filesystem::path& saved) {
        std::ifstream in(saved);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(text);
        auto rows = read_diff_rows(saved.string(), DateLocale::Iso);
        ASSERT_TRUE(rows.ok()) << rows.error().message;
        auto diff = diff_against_salesforce(env_, db_, id_, "Account", **rows);
        ASSERT_TRUE(diff.ok()) << diff.error().message;
        ASSERT_EQ(diff->rows.size(), 2u);
        for (const DiffRow& row : diff->rows) {
            EXPECT_NE(row.status, RowStatus::Error) << row.error.value_or("");
            for (const auto& change : row.changes)
                EXPECT_EQ(change.field, "Name") << change.new_value.dump();
        }
        EXPECT_EQ(diff->rows[0].status, RowStatus::Unchanged);
        const std::size_t before = org_.composite_records().size();
        auto pushed = run_sync_push(env_, db_, *diff, std::nullopt, std::nullopt);
        ASSERT_TRUE(pushed.ok()) << pushed.error().message;
        const auto all = org_.composite_records();
        ASSERT_EQ(all.size(), before + 1);
        json sent = all.back();
        sent.erase("attributes");
        EXPECT_EQ(sent, json({{"Id", kSecond}, {"Name", "Beta Renamed"}}));
    }

    testing::TempDir files_;
    testing::FakeRecordTable table_;
};

TEST_F(SpreadsheetSavesOfficeTest, CalcInEnglishReadsTheCsvAsNumbersAndDropsTheLeadingZeros) {
    if (!saving_program_runs("command -v soffice >/dev/null 2>&1")) GTEST_SKIP() << "no soffice";
    ASSERT_TRUE(calc(files_ / "accounts.csv", files_ / "en", "en_US.UTF-8",
                     "csv:Text - txt - csv (StarCalc):44,34,76,1"));
    expect_only_the_edit_is_sent(files_ / "en" / "accounts.csv");
}

TEST_F(SpreadsheetSavesOfficeTest, CalcInGermanWritesItsDatesCheckboxesAndDecimalCommas) {
    if (!saving_program_runs("command -v soffice >/dev/null 2>&1")) GTEST_SKIP() << "no soffice";
    if (!saving_program_runs("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1"))
        GTEST_SKIP() << "no openpyxl";
    // The export as a workbook of typed cells, formatted as a German user formats them.
    ASSERT_TRUE(python(R"py(import sys, datetime, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Data"
ws.append(["Id", "Name", "Phone", "BillingPostalCode", "AccountNumber", "Since__c", "NextCall__c",
           "Active__c", "AnnualRevenue", "Discount__c"])
for id, name in ((sys.argv[2], "Alpha"), (sys.argv[3], "Beta Renamed")):
    ws.append([id, name, "491701234567", "00501", "000123", datetime.date(2024, 1, 5),
               datetime.datetime(2024, 1, 5, 9, 30), True, 1234.5, 12.5])
for row in (2, 3):
    ws.cell(row=row, column=6).number_format = "DD.MM.YYYY"
    ws.cell(row=row, column=7).number_format = "DD.MM.YYYY HH:MM"
    ws.cell(row=row, column=9).number_format = "#,##0.0"
wb.save(sys.argv[1])
)py",
                       {files_ / "accounts.xlsx", kFirst, kSecond}));
    ASSERT_TRUE(calc(files_ / "accounts.xlsx", files_ / "de", "de_DE.UTF-8",
                     "csv:Text - txt - csv (StarCalc):59,34,76,1"));
    std::ifstream in(files_ / "de" / "accounts.csv");
    std::string header, first;
    std::getline(in, header);
    std::getline(in, first);
    // What Calc wrote: the forms of German.
    EXPECT_NE(first.find("05.01.2024;05.01.2024 09:30;WAHR;1.234,5;12,5"), std::string::npos) << first;
    expect_only_the_edit_is_sent(files_ / "de" / "accounts.csv");
}

TEST_F(SpreadsheetSavesOfficeTest, PandasReadsTheCodesAsNumbersAndWritesThemBack) {
    if (!saving_program_runs("/usr/bin/python3 -c 'import pandas, xlsxwriter' >/dev/null 2>&1"))
        GTEST_SKIP() << "no pandas with XlsxWriter";
    // As a user's script does: read the export, save it again as CSV and as a workbook.
    ASSERT_TRUE(python(R"py(import sys, pandas
frame = pandas.read_csv(sys.argv[1])
frame.to_csv(sys.argv[2], index=False)
frame.to_excel(sys.argv[3], index=False, sheet_name="Data", engine="xlsxwriter")
)py",
                       {files_ / "accounts.csv", files_ / "pandas.csv", files_ / "pandas.xlsx"}));
    expect_only_the_edit_is_sent(files_ / "pandas.csv");
    expect_only_the_edit_is_sent(files_ / "pandas.xlsx");
}

}  // namespace
}  // namespace quorvel::spreadsheet_saves
