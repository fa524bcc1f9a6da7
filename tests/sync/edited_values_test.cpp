// Files as users edit them, read back, reviewed and pushed to a loopback org that reads each write as
// the REST API does: a value the org cannot parse is a row error before anything is sent, ids compare
// as records whatever their length, two rows of one record send neither, another object's file says
// so, and a blank around a picklist value is trimmed as the org trims it.
#include "diff_fixture.h"
#include "salesforce/rest_api.h"
#include "support/temp_dir.h"
#include "sync/diff_rows.h"
#include "sync/sync_push.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace quorvel {
namespace {

using namespace diff_testing;
using nlohmann::json;
using testing::TempDir;
using testing::write_file;

const std::string kDealOne = "006000000000001AAA";
const std::string kDealTwo = "006000000000002AAA";
const std::string kOwner = "005000000000001AAA";
const std::string kAccount = "001000000000001AAA";

json opportunity_describe() {
    auto picklist = [](bool restricted, std::vector<std::string> values) {
        json entries = json::array();
        for (const auto& value : values)
            entries.push_back({{"value", value}, {"active", true}});
        return json{{"restrictedPicklist", restricted}, {"picklistValues", entries}};
    };
    return {{"name", "Opportunity"},
            {"label", "Opportunity"},
            {"queryable", true},
            {"keyPrefix", "006"},
            {"fields",
             {field("Id", "Opportunity ID", "id", false, false, false),
              field("Name", "Name", "string", true, true, false),
              field("CloseDate", "Close Date", "date", true, true),
              field("NextCall__c", "Next Call", "datetime", true, true),
              field("CallTime__c", "Call Time", "time", true, true),
              field("Amount", "Amount", "currency", true, true),
              field("Quantity__c", "Quantity", "int", true, true),
              field("IsPrivate", "Private", "boolean", true, true, false, {{"defaultedOnCreate", true}}),
              field("OwnerId", "Owner ID", "reference", true, true, false, {{"defaultedOnCreate", true}}),
              field("AccountId", "Account ID", "reference", true, true),
              field("Type", "Type", "picklist", true, true, true,
                    picklist(false, {"New Business", "Existing Business"})),
              field("LeadSource", "Lead Source", "picklist", true, true, true,
                    picklist(true, {"Web", "Phone"}))}}};
}

json deal(const std::string& id, const std::string& name) {
    return {{"Id", id},
            {"Name", name},
            {"CloseDate", "2025-01-31"},
            {"NextCall__c", "2025-02-03T09:00:00.000+0000"},
            {"CallTime__c", "09:00:00.000Z"},
            {"Amount", 1000},
            {"Quantity__c", 2},
            {"IsPrivate", false},
            {"OwnerId", kOwner},
            {"AccountId", kAccount},
            {"Type", "New Business"},
            {"LeadSource", "Web"}};
}

class EditedValuesTest : public testing::SalesforceTest {
  protected:
    void SetUp() override {
        SalesforceTest::SetUp();
        connect();
        org_.set_describe("Opportunity", opportunity_describe());
        org_.set_sobjects(
            {{"sobjects",
              {{{"name", "Account"}, {"label", "Account"}, {"queryable", true}, {"keyPrefix", "001"}},
               {{"name", "Opportunity"},
                {"label", "Opportunity"},
                {"queryable", true},
                {"keyPrefix", "006"}}}}});
        org_.check_write_types(true);
        table_.serve(org_, "Opportunity");
        table_.put(deal(kDealOne, "Deal One"));
        table_.put(deal(kDealTwo, "Deal Two"));
    }

    Result<DiffResult> review(const std::filesystem::path& path, DateLocale locale = DateLocale::Iso) {
        auto rows = read_diff_rows(path.string(), locale);
        if (!rows.ok()) return rows.error();
        return diff_against_salesforce(env_, db_, id_, "Opportunity", **rows);
    }

    // Every row of the review pushed; the records the org received, without their attributes.
    std::vector<json> push(const DiffResult& diff, SyncResult* outcome = nullptr) {
        const std::size_t before = org_.composite_records().size();
        auto pushed = run_sync_push(env_, db_, diff, std::nullopt, std::nullopt);
        EXPECT_TRUE(pushed.ok()) << pushed.error().message;
        if (pushed.ok()) {
            for (const auto& result : pushed->results)
                EXPECT_TRUE(result.success) << result.row_number << ": " << result.error_message.value_or("");
            if (outcome) *outcome = *pushed;
        }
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

TEST_F(EditedValuesTest, TheFakeOrgRefusesAWholeRequestForOneDateItCannotParse) {
    // What the push of an unchecked review met: one typed date fails the good record beside it.
    std::vector<RecordJson> records = {RecordJson{{"Id", kDealOne}, {"CloseDate", "3/4/2025"}},
                                       RecordJson{{"Id", kDealTwo}, {"Name", "Deal Two Renamed"}}};
    auto written = composite_write(env_, db_, id_, "Opportunity", records, true);
    ASSERT_TRUE(written.error.has_value());
    EXPECT_NE(written.error->message.find("JSON_PARSER_ERROR"), std::string::npos) << written.error->message;
    EXPECT_TRUE(written.results.empty());
}

TEST_F(EditedValuesTest, ADateTypedInACsvWithoutItsSidecarIsReadAsTheObjectsDate) {
    write_file(files_ / "deals.csv", "Id,Name,CloseDate\n" + kDealOne + ",Deal One,3/4/2025\n" + kDealTwo +
                                         ",Deal Two Renamed,2025-01-31\n");
    for (const auto& [locale, day] :
         {std::pair{DateLocale::Iso, "2025-04-03"}, {DateLocale::Us, "2025-03-04"}}) {
        SCOPED_TRACE(day);
        auto diff = review(files_ / "deals.csv", locale);
        ASSERT_TRUE(diff.ok()) << diff.error().message;
        ASSERT_EQ(diff->rows.size(), 2u);
        ASSERT_EQ(diff->rows[0].changes.size(), 1u);
        EXPECT_EQ(diff->rows[0].changes[0].new_value, day);
        EXPECT_EQ(diff->rows[1].status, RowStatus::Modified);
        if (locale == DateLocale::Us) {
            EXPECT_EQ(push(*diff), (std::vector<json>{{{"Id", kDealOne}, {"CloseDate", day}},
                                                      {{"Id", kDealTwo}, {"Name", "Deal Two Renamed"}}}));
        }
    }
}

TEST_F(EditedValuesTest, AValueTheFieldsTypeCannotReadIsARowErrorAndTheGoodRowsGoThrough) {
    struct Case {
        const char* column;
        const char* typed;
        const char* error;  // none: it reads, as `sent`
        json sent = nullptr;
    };
    // clang-format off
    const Case cases[] = {
        {"CloseDate", "31/02/2025", R"(Close Date: cannot read `"31/02/2025"` as a date value)"},
        {"CloseDate", "soon", R"(Close Date: cannot read `"soon"` as a date value)"},
        {"CloseDate", "2025-13-01", R"(Close Date: cannot read `"2025-13-01"` as a date value)"},
        {"CloseDate", "15 March 2025", nullptr, "2025-03-15"},
        {"NextCall__c", "tomorrow", R"(Next Call: cannot read `"tomorrow"` as a datetime value)"},
        {"NextCall__c", "2025-02-30T10:00:00Z", R"(Next Call: cannot read `"2025-02-30T10:00:00Z"` as a datetime value)"},
        {"NextCall__c", "4/3/2025", nullptr, "2025-03-04T00:00:00Z"},
        {"NextCall__c", "2025-03-04 10:30:00", nullptr, "2025-03-04T10:30:00Z"},
        {"CallTime__c", "25:00", R"(Call Time: cannot read `"25:00"` as a time value)"},
        {"CallTime__c", "half past nine", R"(Call Time: cannot read `"half past nine"` as a time value)"},
        {"CallTime__c", "9:30", nullptr, "09:30:00.000Z"},
        {"Amount", "$1200", R"(Amount: cannot read `"$1200"` as a currency value)"},
        {"Amount", "1200.5", nullptr, 1200.5},
        {"Quantity__c", "2.5", R"(Quantity: cannot read `"2.5"` as an int value)"},
        {"Quantity__c", "3", nullptr, 3.0},
        {"IsPrivate", "yes", R"(Private: cannot read `"yes"` as a boolean value)"},
        {"IsPrivate", "TRUE", nullptr, true},
        {"AccountId", "Acme Corp", R"(Account ID: cannot read `"Acme Corp"` as a reference value)"},
        {"AccountId", "001000000000002", nullptr, "001000000000002AAA"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " " + c.typed);
        write_file(files_ / "deals.csv", std::string("Id,Name,") + c.column + "\n" + kDealOne +
                                             ",Deal One,\"" + c.typed + "\"\n" + kDealTwo +
                                             ",Deal Two Renamed,\n");
        auto diff = review(files_ / "deals.csv");
        ASSERT_TRUE(diff.ok()) << diff.error().message;
        ASSERT_EQ(diff->rows.size(), 2u);
        // The other row clears the field, which is a change of its own: the good row is sent whole.
        json second = {{"Id", kDealTwo}, {"Name", "Deal Two Renamed"}, {c.column, nullptr}};
        if (c.error) {
            EXPECT_EQ(diff->rows[0].status, RowStatus::Error);
            EXPECT_EQ(diff->rows[0].error.value_or(""), c.error);
            EXPECT_EQ(push(*diff), std::vector<json>{second});
        } else {
            ASSERT_EQ(diff->rows[0].changes.size(), 1u) << diff->rows[0].error.value_or("");
            EXPECT_EQ(diff->rows[0].changes[0].new_value, c.sent);
            EXPECT_EQ(push(*diff), (std::vector<json>{{{"Id", kDealOne}, {c.column, c.sent}}, second}));
        }
    }
}

TEST_F(EditedValuesTest, AReferenceOrIdOfFifteenCharactersIsTheSameRecord) {
    // As a report exports them: 15 characters, case-sensitive.
    write_file(files_ / "report.csv", "Id,Name,OwnerId,AccountId\n" + kDealOne.substr(0, 15) + ",Deal One," +
                                          kOwner.substr(0, 15) + "," + kAccount.substr(0, 15) + "\n" +
                                          kDealTwo + ",Deal Two," + kOwner + ",001000000000003\n");
    auto diff = review(files_ / "report.csv");
    ASSERT_TRUE(diff.ok()) << diff.error().message;
    ASSERT_EQ(diff->rows.size(), 2u);
    EXPECT_EQ(diff->rows[0].status, RowStatus::Unchanged);
    EXPECT_EQ(diff->rows[0].id, kDealOne);
    ASSERT_EQ(diff->rows[1].changes.size(), 1u);
    EXPECT_EQ(diff->rows[1].changes[0].new_value, "001000000000003AAA");
    EXPECT_EQ(push(*diff), (std::vector<json>{{{"Id", kDealTwo}, {"AccountId", "001000000000003AAA"}}}));
}

TEST_F(EditedValuesTest, RowsThatNameOneRecordAreEachAnErrorAndNothingOfThemIsSent) {
    // A copied row, and the same record once more by its 15 characters.
    write_file(files_ / "copied.csv", "Id,Name\n" + kDealOne + ",Deal One A\n" + kDealTwo + ",Deal Two B\n" +
                                          kDealOne + ",Deal One C\n" + kDealOne.substr(0, 15) +
                                          ",Deal One D\n");
    auto diff = review(files_ / "copied.csv");
    ASSERT_TRUE(diff.ok()) << diff.error().message;
    ASSERT_EQ(diff->rows.size(), 4u);
    EXPECT_EQ(diff->rows[0].error,
              "Rows 4 and 5 name the same record, so none of these rows is sent: keep one row per record");
    EXPECT_EQ(diff->rows[2].error,
              "Rows 2 and 5 name the same record, so none of these rows is sent: keep one row per record");
    EXPECT_EQ(diff->rows[3].error,
              "Rows 2 and 4 name the same record, so none of these rows is sent: keep one row per record");
    EXPECT_EQ(diff->error_count, 3u);
    EXPECT_EQ(diff->modified_count, 1u);
    SyncResult outcome;
    EXPECT_EQ(push(*diff, &outcome), (std::vector<json>{{{"Id", kDealTwo}, {"Name", "Deal Two B"}}}));
    EXPECT_EQ(outcome.updated_count, 1u);
}

TEST_F(EditedValuesTest, AnotherObjectsFileNamesThatObjectAndItsColumns) {
    write_file(files_ / "accounts.csv", "Id,Name,Industry,AnnualRevenue\n" + kAccount +
                                            ",Acme,Energy,1000\n001000000000002AAA,Beta,Retail,2000\n");
    auto diff = review(files_ / "accounts.csv");
    ASSERT_TRUE(diff.ok()) << diff.error().message;
    ASSERT_EQ(diff->rows.size(), 2u);
    for (const DiffRow& row : diff->rows)
        EXPECT_EQ(row.error, "This Id is an Account record, not Opportunity");
    EXPECT_EQ(diff->absent_fields, (std::vector<std::string>{"Industry", "AnnualRevenue"}));
    EXPECT_EQ(diff->notices,
              (std::vector<std::string>{
                  "Industry, AnnualRevenue are not Opportunity fields, so their columns are ignored",
                  "These Ids are Account records, not Opportunity"}));

    // One stray Account Id among Opportunity rows is said as a count.
    write_file(files_ / "mixed.csv", "Id,Name\n" + kDealOne + ",Deal One\n" + kAccount + ",Acme\n");
    auto mixed = review(files_ / "mixed.csv");
    ASSERT_TRUE(mixed.ok()) << mixed.error().message;
    EXPECT_EQ(mixed->notices, std::vector<std::string>{"1 Id is an Account record, not Opportunity"});
    EXPECT_TRUE(mixed->absent_fields.empty());
}

TEST_F(EditedValuesTest, AFieldDeletedSinceTheExportIsSaidToBeGone) {
    write_file(files_ / "export.csv", "Id,Name,Legacy__c,Extra\n" + kDealOne + ",Deal One,x,y\n");
    write_file(
        files_ / "export.csv.meta.json",
        R"({"connection_name": "Prod", "object_name": "Opportunity", "soql": "SELECT Id FROM Opportunity",
                   "exported_at": 1700000000, "record_count": 1,
                   "field_types": {"Id": "id", "Name": "string", "Legacy__c": "string"}})");
    auto diff = review(files_ / "export.csv");
    ASSERT_TRUE(diff.ok()) << diff.error().message;
    EXPECT_EQ(
        diff->notices,
        (std::vector<std::string>{
            "Legacy__c is no longer on Opportunity (deleted since the export), so its column is ignored",
            "Extra is not an Opportunity field, so its column is ignored"}));
}

TEST_F(EditedValuesTest, ABlankAroundAPicklistValueIsTrimmedAsTheOrgTrimsIt) {
    write_file(files_ / "deals.csv", "Id,Name,Type,LeadSource\n" + kDealOne +
                                         ",Deal One,New Business ,Web\n" + kDealTwo +
                                         ",Deal Two,New Business, Phone\n");
    auto diff = review(files_ / "deals.csv");
    ASSERT_TRUE(diff.ok()) << diff.error().message;
    ASSERT_EQ(diff->rows.size(), 2u);
    EXPECT_EQ(diff->rows[0].status, RowStatus::Unchanged);
    EXPECT_TRUE(diff->rows[0].warnings.empty());
    EXPECT_TRUE(diff->rows[1].warnings.empty());
    EXPECT_EQ(diff->warning_count, 0u);
    EXPECT_EQ(push(*diff), (std::vector<json>{{{"Id", kDealTwo}, {"LeadSource", "Phone"}}}));
}

// A workbook as openpyxl writes one: text cells typed by hand, a date among them, and a time cell.
TEST_F(EditedValuesTest, AWorkbookWrittenByOpenpyxlReadsTypedTextsAsTheirFields) {
    if (std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "/usr/bin/python3 has no openpyxl";
    const auto path = files_ / "typed.xlsx";
    std::ofstream(files_ / "make.py")
        << "import sys, datetime, openpyxl\n"
           "wb = openpyxl.Workbook()\n"
           "ws = wb.active\n"
           "ws.title = 'Data'\n"
           "ws.append(['Id', 'Name', 'CloseDate', 'OwnerId', 'Type', 'CallTime__c'])\n"
           "ws.append(['"
        << kDealOne.substr(0, 15) << "', 'Deal One', '3/4/2025', '" << kOwner.substr(0, 15)
        << "', 'New Business ', datetime.time(9, 30)])\n"
           "ws.append(['"
        << kDealTwo << "', 'Deal Two', 'next week', '" << kOwner
        << "', 'New Business'])\n"
           "wb.save(sys.argv[1])\n";
    ASSERT_EQ(
        std::system(("/usr/bin/python3 " + (files_ / "make.py").string() + " " + path.string()).c_str()), 0);
    auto diff = review(path, DateLocale::Us);
    ASSERT_TRUE(diff.ok()) << diff.error().message;
    ASSERT_EQ(diff->rows.size(), 2u);
    const DiffRow& first = diff->rows[0];
    EXPECT_EQ(first.status, RowStatus::Modified);
    // "New Business " is the record's picklist value: the org trims the blank.
    ASSERT_EQ(first.changes.size(), 2u);
    EXPECT_EQ(first.changes[0].field, "CloseDate");
    EXPECT_EQ(first.changes[0].new_value, "2025-03-04");
    // A fraction of a day in a time format is that time of day.
    EXPECT_EQ(first.changes[1].new_value, "09:30:00.000Z");
    EXPECT_TRUE(first.warnings.empty());
    EXPECT_EQ(diff->rows[1].error, R"(Close Date: cannot read `"next week"` as a date value)");
}

}  // namespace
}  // namespace quorvel
