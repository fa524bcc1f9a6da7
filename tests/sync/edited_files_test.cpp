// Files as users edit them, reviewed: headers of field labels, a file that lost its Id column, and the
// application's own workbook of related objects read back.
#include "diff_fixture.h"
#include "export/workbook_export.h"
#include "import/imported_file.h"
#include "support/temp_dir.h"
#include "sync/diff_rows.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace diff_testing;
using nlohmann::json;
using testing::TempDir;

TEST_F(DiffEngineTest, AHeaderOfFieldLabelsNamesTheFieldsOfThoseLabels) {
    // "Account ID", "Account Name" and "Annual Revenue" are the labels of Id, Name and AnnualRevenue.
    const DiffRow row = one_row(file_of(
        {"Account ID", "Account Name", "Annual Revenue", "Formula"},
        {{{"Account ID", kAcme}, {"Account Name", "Acme"}, {"Annual Revenue", "2000"}, {"Formula", "x"}}}));
    EXPECT_EQ(row.status, RowStatus::Modified);
    EXPECT_EQ(row.id.value_or(""), kAcme);
    ASSERT_EQ(row.changes.size(), 1u);
    EXPECT_EQ(row.changes[0].field, "AnnualRevenue");
    EXPECT_EQ(row.changes[0].new_value, 2000.0);

    auto result = diff(file_of({"Account ID", "Account Name", "Annual Revenue", "Formula"}, {}));
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->compared_fields, (std::vector<std::string>{"Name", "AnnualRevenue"}));
    // A label that names a field the file also has by its API name is not read twice.
    auto both = diff(file_of({"Id", "Name", "Account Name"}, {}));
    ASSERT_TRUE(both.ok()) << both.error().message;
    EXPECT_EQ(both->compared_fields, (std::vector<std::string>{"Name"}));
}

TEST_F(DiffEngineTest, AFileThatLostTheIdColumnOfItsExportOffersNoRowAsNew) {
    ImportedFile file = file_of({"Name", "Annual Revenue"}, {{{"Name", "Acme"}, {"Annual Revenue", "2000"}}});
    file.metadata = ExportMetadata{};
    file.metadata->object_name = "Account";
    file.metadata->field_types = {{"Id", "id"}, {"Name", "string"}, {"AnnualRevenue", "currency"}};
    auto result = diff(file);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, "VALIDATION_ERROR");
    EXPECT_EQ(
        result.error().message,
        "This file has no Id column, but the export it comes from had one: without it every row would be "
        "created as a new record. Put the Id column back, headed Id, to update the exported records.");
    // A file whose export had no Id column makes new records, as before.
    file.metadata->field_types.erase("Id");
    auto created = diff(file);
    ASSERT_TRUE(created.ok()) << created.error().message;
    EXPECT_EQ(created->new_count, 1u);
}

TEST_F(DiffEngineTest, AFormulaWithoutItsValueInAnActionColumnLogsNothing) {
    ImportedFile file = file_of({"Id", "Name", "[Quorvel] Note"},
                                {{{"Id", kAcme}, {"Name", "Acme"}, {"[Quorvel] Note", "=B2&\" called\""}}});
    file.format = "xlsx";
    file.marked_cells = {{serial_cell_key(0, 2), cell_mark::kFormulaWithoutValue}};
    const DiffRow row = one_row(file);
    EXPECT_EQ(row.status, RowStatus::Error);
    EXPECT_EQ(
        row.error.value_or(""),
        "[Quorvel] Note: the cell holds a formula but not its value; open the file in a spreadsheet program "
        "and save it again");
    EXPECT_TRUE(row.action_values.empty());
}

TEST_F(DiffEngineTest, ACommaDecimalThatReadsTwoWaysIsTheRecordsValueWhenOneWayIsIt) {
    TempDir dir;
    const std::string beta = "001000000000002AAA";
    table_.put({{"Id", beta}, {"Name", "Beta"}, {"AnnualRevenue", 1000}});
    // Both revenues are 1000: "1.000" is that value untouched; "1.500" is 1500 or 1.5, which only the
    // user can tell, as no value of the column shows its decimal mark.
    const auto path = dir / "semicolons.csv";
    testing::write_file(path, "Id;Name;AnnualRevenue\n" + kAcme + ";Acme;1.000\n" + beta + ";Beta;1.500\n");
    auto rows = read_diff_rows(path.string(), DateLocale::Iso);
    ASSERT_TRUE(rows.ok()) << rows.error().message;
    auto result = diff_against_salesforce(env_, db_, id_, "Account", **rows);
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_EQ(result->rows.size(), 2u);
    EXPECT_EQ(result->rows[0].status, RowStatus::Unchanged);
    EXPECT_EQ(result->rows[1].error.value_or(""),
              "Annual Revenue: `1.500` reads as 1500 or as 1.5; write it without a thousands separator");

    // "2,5" in the new row shows the column's decimal comma: "1.500" then groups its thousands.
    testing::write_file(
        path, "Id;Name;AnnualRevenue\n" + kAcme + ";Acme;1.000\n" + beta + ";Beta;1.500\n;New;2,5\n");
    rows = read_diff_rows(path.string(), DateLocale::Iso);
    ASSERT_TRUE(rows.ok()) << rows.error().message;
    result = diff_against_salesforce(env_, db_, id_, "Account", **rows);
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_EQ(result->rows.size(), 3u);
    EXPECT_EQ(result->rows[0].status, RowStatus::Unchanged);
    ASSERT_EQ(result->rows[1].changes.size(), 1u);
    EXPECT_EQ(result->rows[1].changes[0].new_value, 1500.0);
    EXPECT_EQ(result->rows[2].new_values, json({{"AnnualRevenue", 2.5}, {"Name", "New"}}));
}

TEST_F(DiffEngineTest, TheRelatedObjectsWorkbookIsComparedAsItsAnchorObjectAndSaysSo) {
    TempDir dir;
    WorkbookSheet accounts;
    accounts.sheet_name = "Accounts";
    accounts.object_name = "Account";
    accounts.columns = {"Id", "Name", "AnnualRevenue"};
    accounts.records = {
        RecordJson::parse(R"({"Id":"001000000000001AAA","Name":"Acme","AnnualRevenue":2500})")};
    WorkbookSheet opportunities;
    opportunities.sheet_name = "Opportunities";
    opportunities.object_name = "Opportunity";
    opportunities.columns = {"Id", "Name", "AccountId"};
    opportunities.parent_field = "AccountId";
    opportunities.parent_sheet = "Accounts";
    opportunities.records = {
        RecordJson::parse(R"({"Id":"006000000000001AAA","Name":"Deal","AccountId":"x"})")};
    WorkbookMetadata metadata;
    metadata.connection_name = "Org";
    metadata.anchor_object = "Account";
    metadata.sheets.push_back({"Accounts", "Account", 1, {}, std::nullopt, std::nullopt, {}});
    metadata.sheets.push_back({"Opportunities", "Opportunity", 1, {}, "AccountId", "Accounts", {}});
    const std::string path = (dir / "related.xlsx").string();
    ASSERT_TRUE(write_workbook(path, {accounts, opportunities}, metadata).ok());

    auto file = read_export_file(path, DateLocale::Iso);
    ASSERT_TRUE(file.ok()) << file.error().message;
    ASSERT_TRUE(file->metadata.has_value());
    EXPECT_EQ(file->metadata->object_name, "Account");
    const std::vector<std::string> notes = {
        "Only the sheet \"Accounts\" (Account) is compared; the sheet Opportunities is not."};
    EXPECT_EQ(file->notes, notes);
    auto text = read_export_file_text(path, DateLocale::Iso);
    ASSERT_TRUE(text.ok()) << text.error().message;
    EXPECT_EQ(json::parse(*text)["notes"], json(notes));

    // A sheet of the user's own in front of the anchor's is not read as the data.
    WorkbookSheet notes_sheet;
    notes_sheet.sheet_name = "Notes";
    notes_sheet.columns = {"Name", "Note"};
    notes_sheet.records = {RecordJson::parse(R"({"Name":"Acme","Note":"call back"})")};
    const std::string noted = (dir / "noted.xlsx").string();
    ASSERT_TRUE(write_workbook(noted, {notes_sheet, accounts, opportunities}, metadata).ok());
    auto noted_file = read_export_file(noted, DateLocale::Iso);
    ASSERT_TRUE(noted_file.ok()) << noted_file.error().message;
    EXPECT_EQ(
        noted_file->notes,
        std::vector<std::string>{
            "Only the sheet \"Accounts\" (Account) is compared; the sheets Notes, Opportunities are not."});

    auto rows = read_diff_rows(noted, DateLocale::Iso);
    ASSERT_TRUE(rows.ok()) << rows.error().message;
    ASSERT_TRUE((*rows)->metadata().has_value());
    auto result = diff_against_salesforce(env_, db_, id_, (*rows)->metadata()->object_name, **rows);
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_EQ(result->rows.size(), 1u);
    ASSERT_EQ(result->rows[0].changes.size(), 1u);
    EXPECT_EQ(result->rows[0].changes[0].field, "AnnualRevenue");
    EXPECT_EQ(result->rows[0].changes[0].new_value, 2500.0);
}

}  // namespace
}  // namespace quorvel
