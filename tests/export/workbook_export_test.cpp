// The multi-sheet workbook export: sheet names, parent-name columns, describes per sheet, the
// definition document and the "Metadata" layout, the long picklists across sheets, and refusals.
#include "export/workbook_export.h"
#include "import/spreadsheet.h"
#include "openpyxl_probe.h"
#include "query/query_test_db.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::TempDir;

// Names are built without a workbook: each call gets an object, an optional parent field and the
// names already taken, so every rule can be pinned on its own.
TEST(SheetNameTest, PluralsCutsSuffixesAndCase) {
    const std::vector<std::pair<std::string, std::string>> plurals = {
        {"Account", "Accounts"},          {"Contact", "Contacts"},      {"Case", "Cases"},
        {"Opportunity", "Opportunities"}, {"Territory", "Territories"}, {"Address", "Address"},
        {"Invoice__c", "Invoice__cs"},    {"Odd[:*?/\\]x", "Oddxs"}};
    for (const auto& [object, sheet] : plurals)
        EXPECT_EQ(choose_sheet_name(object, std::nullopt, {}), sheet) << object;

    const std::string long_object = "Very_Long_Custom_Object_Name_Here__c";  // plural of 37 characters
    const std::string base = choose_sheet_name(long_object, std::nullopt, {});
    EXPECT_EQ(base, "Very_Long_Custom_Object_Name_He");
    std::vector<std::string> used = {base};
    // The base gives way to the suffix, not the other way round: " (Parent__c)" takes 12 of the 31
    // characters, which leaves the first 19 of the plural.
    const std::string second = choose_sheet_name(long_object, std::string("Parent__c"), used);
    EXPECT_EQ(second, "Very_Long_Custom_Ob (Parent__c)");
    EXPECT_EQ(second.size(), 31u);
    // With both the plain and the parent form taken, a number follows the plural itself, not the
    // parent form: 27 characters of base and 4 of " (2)".
    used.push_back(second);
    EXPECT_EQ(choose_sheet_name(long_object, std::string("Parent__c"), used),
              "Very_Long_Custom_Object_Nam (2)");

    // Taken names are compared without regard to case, as Excel does, so CONTACTS blocks Contacts.
    // Without a parent field the number comes at once; with one, as in the next check, the parent
    // form is tried first.
    EXPECT_EQ(choose_sheet_name("Contact", std::nullopt, {"CONTACTS"}), "Contacts (2)");
    EXPECT_EQ(choose_sheet_name("Contact", std::string("AccountId"), {"contacts"}), "Contacts (AccountId)");
    // Characters, not bytes, are counted.
    EXPECT_EQ(sheet_name_candidate(std::string(40, 'a'), " (2)").size(), 31u);
    // Each Ä is two bytes in UTF-8, so this name is 31 characters but 62 bytes. A cut by bytes
    // would keep too few letters or split one; a cut by characters keeps 27 before the 4 of the
    // suffix.
    std::string accented;
    for (int i = 0; i < 31; ++i)
        accented += "Ä";
    std::string kept;
    for (int i = 0; i < 27; ++i)
        kept += "Ä";
    EXPECT_EQ(sheet_name_candidate(accented, " (2)"), kept + " (2)");
    // A suffix longer than a name leaves nothing of the base.
    EXPECT_EQ(sheet_name_candidate("Contacts", " (A_Very_Long_Lookup_Field_Name__c)"),
              " (A_Very_Long_Lookup_Field_Name__c)");
}

// Parses whatever JSON it is given, so it can also make an element that is no record, such as a
// bare string.
RecordJson rec(const char* text) {
    return RecordJson::parse(text);
}

// Values are numbered from 100, so a count of 12 gives "Value number 100" to "Value number 111".
// The sheet checks below rely on that numbering, and a count of 0 leaves the field without a
// picklist.
SObjectField field_with_picklist(std::string name, std::string type, size_t picklist_count = 0) {
    SObjectField f;
    f.name = std::move(name);
    f.field_type = std::move(type);
    for (size_t i = 0; i < picklist_count; ++i)
        f.picklist_values.push_back({"Value number " + std::to_string(100 + i), std::nullopt, true});
    return f;
}

// Stands in for the org behind an export: it hands out prepared sheets and describes, and records
// the calls made. Both callbacks capture this, so the object must stay in place and outlive them.
struct FakeOrg {
    std::vector<ExpandedSheet> sheets;
    std::map<std::string, DescribeResponse> describes;
    std::vector<std::string> described;
    int expansions = 0;

    // The view definition is ignored; the count lets a test prove that a refused request never got
    // as far as expanding.
    ViewExpander expander() {
        return [this](const ViewDefinition&) -> Result<std::vector<ExpandedSheet>> {
            ++expansions;
            return sheets;
        };
    }
    ObjectDescriber describer() {
        return [this](const std::string& object) -> Result<DescribeResponse> {
            // Recorded before the lookup, so an object whose describe fails still shows up in the
            // list.
            described.push_back(object);
            auto it = describes.find(object);
            if (it == describes.end()) return make_app_error(codes::kApi, "NOT_FOUND");
            return it->second;
        };
    }
};

// The anchor is the same for each test; the name, with its extension, is what varies and decides
// whether the export is accepted.
WorkbookRequest request_for(const TempDir& dir, const std::string& name) {
    WorkbookRequest r;
    r.connection_id = "c1";
    r.connection_name = "Prod";
    r.anchor_object = "Account";
    r.anchor_soql = "SELECT Id, Name FROM Account";
    r.file_path = (dir / name).string();
    return r;
}

FakeOrg accounts_with_contacts_and_opportunities() {
    FakeOrg org;
    // A2 has no Name and A3 no Industry. The two empty trailing values mark this sheet as the
    // anchor, with no link field and no parent object.
    org.sheets.push_back({"Account",
                          {"Id", "Name", "Industry"},
                          {rec(R"({"Id":"A1","Name":"Acme","Industry":"Tech"})"), rec(R"({"Id":"A2"})"),
                           rec(R"({"Id":"A3","Name":"Zeta"})")},
                          std::nullopt,
                          std::nullopt});
    // Each record takes a different way through the parent lookup: C1 finds Acme, C2 finds a
    // parent without a Name, C3 points to an account that is not in the sheet, C4 holds a number
    // instead of an id, and the last is no record. The column is spelled accountid while the
    // records say AccountId, so the link has to be found regardless of case.
    org.sheets.push_back({"Contact",
                          {"Id", "accountid", "LastName", "Owner.Name"},
                          {rec(R"({"Id":"C1","AccountId":"A1","LastName":"Lee","Owner.Name":"Ann"})"),
                           rec(R"({"Id":"C2","AccountId":"A2"})"), rec(R"({"Id":"C3","AccountId":"A9"})"),
                           rec(R"({"Id":"C4","AccountId":5})"), rec(R"("odd")")},
                          std::string("AccountId"),
                          std::string("Account")});
    org.sheets.push_back({"Opportunity",
                          {"Id", "StageName", "AccountId"},
                          {rec(R"({"Id":"O1","StageName":"Value number 100","AccountId":"A3"})"),
                           rec(R"({"Id":"O2","AccountId":"A1"})")},
                          std::string("AccountId"),
                          std::string("Account")});
    DescribeResponse account;
    account.fields = {field_with_picklist("Id", "id"), field_with_picklist("Name", "string"),
                      field_with_picklist("Industry", "picklist", 30)};
    org.describes["Account"] = account;
    DescribeResponse opportunity;
    opportunity.fields = {field_with_picklist("Id", "id"), field_with_picklist("StageName", "picklist", 12),
                          field_with_picklist("AccountId", "reference")};
    org.describes["Opportunity"] = opportunity;  // Contact's describe fails
    return org;
}

TEST(WorkbookExportTest, SheetsParentNamesDefinitionAndMetadataLayout) {
    TempDir dir;
    FakeOrg org = accounts_with_contacts_and_opportunities();
    // The upper-case extension must be accepted just like .xlsx.
    auto request = request_for(dir, "Report.XLSX");
    // The fixed clock makes the export time predictable; it comes back in the Metadata sheet and
    // in the definition.
    auto total = export_workbook(org.expander(), org.describer(), request, [] { return 1700000000; });
    ASSERT_TRUE(total.ok()) << total.error().message;
    // 3 accounts, 5 contacts and 2 opportunities: the element that is not a record is counted too.
    EXPECT_EQ(*total, 10u);
    // One describe per sheet, in sheet order; the failure for Contact stops neither the export nor
    // the describe after it.
    EXPECT_EQ(org.described, (std::vector<std::string>{"Account", "Contact", "Opportunity"}));
    if (!testing::openpyxl_available()) GTEST_SKIP() << "python3-openpyxl is not installed";
    auto probe = testing::probe_workbook(request.file_path);
    ASSERT_TRUE(probe.has_value());
    const auto& sheets = (*probe)["sheets"];
    ASSERT_EQ(sheets.size(), 5u);
    std::vector<std::string> names;
    for (const auto& s : sheets)
        names.push_back(s["name"]);
    EXPECT_EQ(names,
              (std::vector<std::string>{"Accounts", "Contacts", "Opportunities", "Metadata", "Picklists"}));
    EXPECT_EQ(sheets[4]["state"], "hidden");

    const auto& contacts = sheets[1]["cells"];
    EXPECT_EQ(contacts["B1"][1], "accountid");
    // The parent-name column is inserted right after the link field, so LastName moves to D and
    // Owner.Name to E.
    EXPECT_EQ(contacts["C1"], nlohmann::json::parse(R"(["s","[Quorvel] Account",true])"));
    EXPECT_EQ(contacts["C2"][1], "Acme");
    EXPECT_FALSE(contacts.contains("C3"));  // A2 has no Name: the empty text
    EXPECT_FALSE(contacts.contains("C4"));
    EXPECT_FALSE(contacts.contains("A6"));  // an element that is not a record keeps its row empty
    EXPECT_EQ(contacts["E1"][1], "Owner.Name");
    EXPECT_TRUE(sheets[1]["validations"].empty());  // its describe failed
    EXPECT_EQ(sheets[2]["cells"]["D1"][1], "[Quorvel] Account");
    // O1 links to A3, whose Name is Zeta.
    EXPECT_EQ(sheets[2]["cells"]["D2"][1], "Zeta");

    // The 30 values sit below a heading in row 1, hence rows 2 to 31. The rule covers the Industry
    // column for the three account rows, 2 to 4.
    EXPECT_EQ(sheets[0]["validations"][0]["formula1"], "Picklists!$A$2:$A$31");
    EXPECT_EQ(sheets[0]["validations"][0]["sqref"], "C2:C4");
    // Each long picklist gets its own column on the hidden sheet: this second one takes B, with 12
    // values in rows 2 to 13.
    EXPECT_EQ(sheets[2]["validations"][0]["formula1"], "Picklists!$B$2:$B$13");
    EXPECT_EQ(sheets[2]["validations"][0]["sqref"], "B2:B3");
    EXPECT_EQ(sheets[4]["cells"]["A1"][1], "Accounts.Industry");
    EXPECT_EQ(sheets[4]["cells"]["B1"][1], "Opportunities.StageName");
    EXPECT_EQ(sheets[4]["cells"]["B13"][1], "Value number 111");

    const auto& meta = sheets[3]["cells"];
    EXPECT_EQ(meta["B2"][1], "quorvel-workbook-v1");
    // The time is written as text, while the record counts below are number cells.
    EXPECT_EQ(meta["B5"], nlohmann::json::parse(R"(["s","1700000000",false])"));
    EXPECT_EQ(meta["D8"], nlohmann::json::parse(R"(["s","Linked to parent by",true])"));
    EXPECT_EQ(meta["C9"], nlohmann::json::parse(R"(["n",3,false])"));
    EXPECT_EQ(meta["D9"][1], "- (anchor)");
    EXPECT_EQ(meta["D10"][1], "AccountId → Accounts");
    EXPECT_EQ(meta["C10"][1], 5);
    // The three sheets fill rows 9 to 11 under the headings of row 8; an empty row then separates
    // them from the definition in row 13.
    EXPECT_FALSE(meta.contains("A12"));
    EXPECT_EQ(meta["A13"], nlohmann::json::parse(R"j(["s","Definition (JSON)",true])j"));
    const auto definition = nlohmann::ordered_json::parse(meta["B13"][1].get<std::string>());
    EXPECT_EQ(definition["format"], "quorvel-workbook-v1");
    EXPECT_EQ(definition["exported_at"], 1700000000);
    ASSERT_EQ(definition["sheets"].size(), 3u);
    // Comparing the dumped text also fixes the order of the members. The field types come sorted
    // by name, so Industry stands before Name although the columns run the other way.
    EXPECT_EQ(
        definition["sheets"][0].dump(),
        R"({"sheet_name":"Accounts","object_name":"Account","record_count":3,"field_types":{"Id":"id","Industry":"picklist","Name":"string"},"parent_field":null,"parent_sheet":null,"display_only_columns":[]})");
    // Without a describe the types are an empty object, yet the sheet and its parent-name column
    // are still listed.
    EXPECT_EQ(definition["sheets"][1]["field_types"], nlohmann::ordered_json::object());
    EXPECT_EQ(definition["sheets"][1]["display_only_columns"],
              nlohmann::json::parse(R"(["[Quorvel] Account"])"));
    EXPECT_EQ(definition["sheets"][2]["parent_sheet"], "Accounts");
    // A match at position 0 makes this a prefix check: the format must be the first member of the
    // stored text.
    EXPECT_EQ(meta["B13"][1].get<std::string>().rfind(
                  R"({"format":"quorvel-workbook-v1","connection_name":"Prod",)", 0),
              0u);
}

TEST(WorkbookExportTest, RefusalsBeforeAnyQueryAndWriterFailures) {
    TempDir dir;
    FakeOrg org = accounts_with_contacts_and_opportunities();
    auto csv =
        export_workbook(org.expander(), org.describer(), request_for(dir, "report.csv"), [] { return 0; });
    ASSERT_FALSE(csv.ok());
    EXPECT_EQ(csv.error().code, codes::kValidation);
    EXPECT_EQ(csv.error().message, "A workbook must be saved as .xlsx - CSV can't hold multiple sheets.");
    // The extension is checked before the view is expanded, so a wrong file name costs no query.
    EXPECT_EQ(org.expansions, 0);

    // An error from the expander must reach the caller word for word and leave no file behind.
    ViewExpander too_many = [](const ViewDefinition&) -> Result<std::vector<ExpandedSheet>> {
        return make_app_error(codes::kValidation, "This view fans out to more than 100000 rows.");
    };
    auto fanned = export_workbook(too_many, org.describer(), request_for(dir, "a.xlsx"), [] { return 0; });
    ASSERT_FALSE(fanned.ok());
    EXPECT_EQ(fanned.error().message, "This view fans out to more than 100000 rows.");
    EXPECT_FALSE(std::filesystem::exists(dir / "a.xlsx"));

    WorkbookMetadata metadata;
    auto empty = write_workbook((dir / "e.xlsx").string(), {}, metadata);
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().message, "workbook has no sheets");

    // This name has 35 characters, and it is what the name builder returns for such a suffix. The
    // writer refuses it rather than shortening it.
    WorkbookSheet bad;
    bad.sheet_name = " (A_Very_Long_Lookup_Field_Name__c)";
    bad.columns = {"Id"};
    auto refused = write_workbook((dir / "b.xlsx").string(), {bad}, metadata);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, codes::kIo);
    EXPECT_EQ(refused.error().message,
              "sheet name ' (A_Very_Long_Lookup_Field_Name__c)' rejected: "
              "Worksheet name exceeds Excel's limit of 31 characters.");

    WorkbookSheet big;
    big.sheet_name = "Accounts";
    big.object_name = "Account";
    big.columns = {"Id", "Description"};
    big.records = {rec(R"({"Id":"1"})")};
    // 40,000 characters exceed the 32,767 of a cell. Record 1 is reported as row 2 because the
    // headings take row 1.
    big.records[0]["Description"] = std::string(40000, 'd');
    // An existing file shows that a failed write leaves the earlier contents alone, even when
    // replacing is allowed.
    testing::write_file(dir / "big.xlsx", "earlier");
    auto too_long = write_workbook((dir / "big.xlsx").string(), {big}, metadata, WhenExists::Replace);
    ASSERT_FALSE(too_long.ok());
    EXPECT_EQ(too_long.error().message,
              "xlsx write failed: Description of record 1 (row 2 of sheet Accounts) holds 40,000 characters, "
              "more than the 32,767 a workbook cell can hold. Export the Account records as CSV instead, "
              "which keeps the whole text.");
    EXPECT_EQ(testing::read_file(dir / "big.xlsx"), "earlier");
}

TEST(WorkbookExportTest, EmptySheetCoversRowTwoAndInlineListsStayInline) {
    TempDir dir;
    // The sheet has columns and picklists but no records; its rules must still cover row 2, so
    // that the first row a user adds has its dropdowns.
    WorkbookSheet sheet;
    sheet.sheet_name = "Cases";
    sheet.object_name = "Case";
    sheet.columns = {"Id", "Status", "Priority"};
    sheet.picklists["Status"] = {"New", "Closed"};
    // An inline list is separated by commas, so "High, urgent" would fall apart into two choices.
    // That one comma sends the whole list to the Picklists sheet, however short it is.
    sheet.picklists["Priority"] = {"High, urgent", "Low"};
    WorkbookMetadata metadata;
    metadata.sheets.push_back({"Cases", "Case", 0, {}, std::nullopt, std::nullopt, {}});
    ASSERT_TRUE(write_workbook((dir / "c.xlsx").string(), {sheet}, metadata).ok());
    if (!testing::openpyxl_available()) GTEST_SKIP() << "python3-openpyxl is not installed";
    auto probe = testing::probe_workbook(dir / "c.xlsx");
    ASSERT_TRUE(probe.has_value());
    const auto& sheets = (*probe)["sheets"];
    ASSERT_EQ(sheets.size(), 3u);
    // Keyed by cell range, so the check does not depend on the order in which the rules were
    // written.
    std::map<std::string, std::string> formulas;
    for (const auto& v : sheets[0]["validations"])
        formulas[v["sqref"]] = v["formula1"];
    EXPECT_EQ(formulas["B2"], "\"New,Closed\"");
    // Priority takes column A because the inline Status list uses none; its two values fill rows 2
    // and 3.
    EXPECT_EQ(formulas["C2"], "Picklists!$A$2:$A$3");
    EXPECT_EQ(sheets[2]["cells"]["A1"][1], "Cases.Priority");
    EXPECT_EQ(sheets[1]["cells"]["D9"][1], "- (anchor)");
}

// The sheets of a workbook keep what a number cell would round (an integer of more than 15 digits) in a
// text cell of its digits, and texts that look like Office's _xHHHH_ escapes as they are.
TEST(WorkbookExportTest, LongIntegersAndEscapeLikeTextsReadBackAsWritten) {
    TempDir dir;
    WorkbookSheet sheet;
    sheet.sheet_name = "Accounts";
    sheet.object_name = "Account";
    sheet.columns = {"Id", "Big", "Fifteen", "Note"};
    // Big has 18 digits and Fifteen exactly 15, one on each side of the limit. In the raw string
    // \r\n is a JSON escape, so Note holds a real line break next to the literal text _x000D_.
    sheet.records = {rec(R"({"Id":"1","Big":-123456789012345678,"Fifteen":123456789012345,
                              "Note":"lit_x000D_\r\nend"})")};
    WorkbookMetadata metadata;
    metadata.sheets.push_back({"Accounts", "Account", 1, {}, std::nullopt, std::nullopt, {}});
    const auto path = dir / "w.xlsx";
    ASSERT_TRUE(write_workbook(path.string(), {sheet}, metadata).ok());
    // Read back through the program's own importer, so this test runs without openpyxl and covers
    // the round trip.
    auto workbook = open_xlsx_workbook(path);
    ASSERT_TRUE(workbook.ok()) << workbook.error().message;
    auto range = (*workbook)->read_sheet("Accounts");
    ASSERT_TRUE(range.ok()) << range.error().message;
    // Rows and columns count from 0 here: row 1 is the first record, below the headings, and
    // column 1 is Big.
    ASSERT_NE(range->find(1, 1), nullptr);
    EXPECT_EQ(*range->find(1, 1), Cell(std::string("-123456789012345678")));
    EXPECT_EQ(*range->find(1, 2), Cell(123456789012345.0));
    // Were the literal _x000D_ not escaped on writing, a reader would turn it into a carriage
    // return.
    EXPECT_EQ(*range->find(1, 3), Cell(std::string("lit_x000D_\r\nend")));
}

}  // namespace
}  // namespace quorvel
