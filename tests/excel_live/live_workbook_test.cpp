// The live workbook as written: sheet names and file stems, the lookup names, picklist drop-downs, text
// columns, and the package itself unzipped (sheet order and states, rules, names, validations, links).
#include "excel_live/live_workbook.h"
#include "excel_live/live_pull.h"
#include "excel_live/pulled_rows.h"
#include "excel_live/workbook_package.h"
#include "import/zip_archive.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(LiveWorkbookNamesTest, SheetNamesAndFileStems) {
    struct Case {
        const char* label;
        const char* sheet;
        const char* stem;
    };
    // clang-format off
    const Case cases[] = {
        {"Q4: Won/Lost [EMEA]", "Q4  Won Lost  EMEA", "Q4 Won Lost [EMEA]"},
        {"*/:?\\", "Salesforce", "Salesforce"},
        {"history", "history data", "history"},
        {"QUORVEL base", "QUORVEL base data", "QUORVEL base"},
        {"Quorvel Salesforce", "Quorvel Salesforce data", "Quorvel Salesforce"},
        {"  'Deals'  ", "Deals", "'Deals'"},
        {"Deals' '", "Deals", "Deals' '"},
        {"Thirty characters exactly here'and more", "Thirty characters exactly here", "Thirty characters exactly here'and more"},
        {"A very long label of forty characters..", "A very long label of forty char", "A very long label of forty characters.."},
        {"Thirty characters exactly here  and more", "Thirty characters exactly here", "Thirty characters exactly here and more"},
        {"<Pipe|line> \"x\"", "<Pipe|line>  x", "Pipe line x"},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(clean_sheet_name(c.label), c.sheet) << c.label;
        EXPECT_EQ(workbook_file_stem(c.label), c.stem) << c.label;
    }
    EXPECT_EQ(workbook_file_stem("Q4: Won/Lost [EMEA] 3 Mar 2026"), "Q4 Won Lost [EMEA] 3 Mar 2026");
    EXPECT_EQ(workbook_file_stem(std::string("a\0b", 3)), "a b");
    EXPECT_EQ(workbook_file_candidate("Deals 3 Mar 2026", 1), "Deals 3 Mar 2026.xlsx");
    EXPECT_EQ(workbook_file_candidate("Deals 3 Mar 2026", 2), "Deals 3 Mar 2026 (2).xlsx");
}

TEST(LiveWorkbookNamesTest, TheLookupFormulaQuotesTheSheetAndReachesTheSpareRows) {
    EXPECT_EQ(quoted_sheet_name("Bob's Deals"), "'Bob''s Deals'");
    EXPECT_EQ(
        lookup_name_formula("Bob's Deals", "A", "L", 1051, "Quorvel Base"),
        "IF('Bob''s Deals'!$A1=\"\",NA(),IF(EXACT(INDEX('Quorvel Base'!$A$1:$A$1051,ROW('Bob''s Deals'!$A1)),"
        "'Bob''s Deals'!$A1),INDEX('Quorvel Base'!$A$1:$L$1051,ROW('Bob''s Deals'!$A1),MATCH('Bob''s "
        "Deals'!A$1,'Quorvel Base'!$A$1:$L$1,0)),INDEX('Quorvel Base'!$A$1:$L$1051,MATCH('Bob''s Deals'!$A1,"
        "'Quorvel Base'!$A$1:$A$1051,0),MATCH('Bob''s Deals'!A$1,'Quorvel Base'!$A$1:$L$1,0))))");
}

TEST(LiveWorkbookNamesTest, PicklistDropDownsStopAt250AndAtCommas) {
    // 83 values of two bytes weigh 249; one more byte weighs 250.
    std::vector<std::string> light(83, "ab");
    std::vector<std::string> heavy = light;
    heavy.back() = "abc";
    EXPECT_TRUE(picklist_gets_drop_down(light));
    EXPECT_FALSE(picklist_gets_drop_down(heavy));
    EXPECT_FALSE(picklist_gets_drop_down({"Open", "Closed, Won"}));
    EXPECT_FALSE(picklist_gets_drop_down({}));
    EXPECT_TRUE(picklist_gets_drop_down({"Say \"hi\""}));
}

TEST(LiveWorkbookNamesTest, TextColumnsAreTheColumnsWithATextInSomeRecord) {
    simdjson::dom::parser parser;
    QueryRows rows;
    rows.add_page(parser
                      .parse(std::string(R"([{"Id": "001A", "Amount": 5, "Note": null, "Active": true},
                           {"Id": "001B", "Amount": null, "Note": null, "Owner": {"Name": "Ann"}}])"))
                      .get_array()
                      .value());
    auto names_of = [&](const std::vector<std::size_t>& columns) {
        std::vector<std::string> out;
        for (std::size_t c : columns)
            out.push_back(rows.names()[c]);
        return out;
    };
    // The select list when the first record has every field of it (a null counts), else byte order.
    EXPECT_EQ(names_of(pulled_columns(rows, std::vector<std::string>{"Note", "Id"})),
              (std::vector<std::string>{"Note", "Id"}));
    EXPECT_EQ(names_of(pulled_columns(rows, std::vector<std::string>{"Id", "Owner.Name"})),
              (std::vector<std::string>{"Active", "Amount", "Id", "Note", "Owner.Name"}));
    const std::vector<std::size_t> chosen = {*pulled_column(rows, "Id"), *pulled_column(rows, "Amount"),
                                             *pulled_column(rows, "Note"), *pulled_column(rows, "Active"),
                                             *pulled_column(rows, "Owner.Name")};
    EXPECT_EQ(pulled_text_columns(rows, chosen), (std::vector<std::size_t>{0, 4}));
}

// 50 records by 12 columns, Id in A; B writable and required, C a writable picklist, L read-only.
LiveWorkbookRequest request_50x12(const std::string& sheet = "Deals") {
    LiveWorkbookRequest r;
    r.file_label = "Deals 3 Mar 2026";
    r.sheet_name = sheet;
    std::vector<json> head = {"Id"};
    for (char c = 'B'; c <= 'L'; ++c)
        head.push_back(std::string("F") + c);
    r.rows.push_back(head);
    for (int i = 0; i < 50; ++i) {
        std::vector<json> row = {"006" + std::to_string(100000000000000 + i)};
        for (int c = 1; c < 12; ++c)
            row.push_back(c == 3 ? json(i % 2 == 0) : c == 4 ? json(i * 1.5) : c == 5 ? json("") : json("v"));
        r.rows.push_back(row);
    }
    r.text_columns = {0, 1, 2, 6, 7, 8, 9, 10, 11};
    r.writable_columns = {0, 1, 2, 3, 4, 5, 6};
    r.required_columns = {0, 1};
    r.picklists = {{"FC", {"Open", "Won"}}, {"FG", {"A, B"}}};
    r.link = {sheet, "conn-1", "Org", "Opportunity", "SELECT Id FROM Opportunity", "2026-03-03T10:00:00Z",
              50,    "snap-1"};
    return r;
}

struct Package {
    std::string workbook, data, links;
};

Package unzip(const fs::path& path) {
    auto archive = ZipArchive::open_file(path);
    EXPECT_TRUE(archive.ok());
    Package p;
    p.workbook = (*archive)->read_entry("xl/workbook.xml", 1 << 24).value();
    p.data = (*archive)->read_entry("xl/worksheets/sheet1.xml", 1 << 26).value();
    p.links = (*archive)->read_entry("xl/worksheets/sheet2.xml", 1 << 24).value();
    return p;
}

std::vector<std::string> all(const std::string& text, const std::string& pattern) {
    std::vector<std::string> out;
    std::regex re(pattern);
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
        out.push_back((*it)[1]);
    return out;
}

TEST(LiveWorkbookFileTest, TheColouredPackageHoldsItsSheetsRulesNamesAndValidations) {
    testing::TempDir dir;
    const fs::path path = dir / "Deals.xlsx";
    ASSERT_TRUE(save_live_workbook(request_50x12("Bob's Deals"), path).ok());
    const Package p = unzip(path);

    auto sheets = all(p.workbook, "<sheet name=\"([^\"]*)\"");
    ASSERT_EQ(sheets.size(), 4u);
    EXPECT_EQ(sheets[0].substr(0, 3), "Bob");
    EXPECT_EQ(std::vector<std::string>(sheets.begin() + 1, sheets.end()),
              (std::vector<std::string>{"Quorvel Links", "Quorvel Base", "Quorvel Salesforce"}));
    EXPECT_EQ(all(p.workbook, "<sheet name=\"[^\"]*\" sheetId=\"\\d+\"( state=\"[^\"]*\")?"),
              (std::vector<std::string>{"", " state=\"hidden\"", " state=\"veryHidden\"",
                                        " state=\"veryHidden\""}));
    const auto names = all(p.workbook, "<definedName name=\"(\\w+)\"");
    EXPECT_EQ(names, (std::vector<std::string>{"QuorvelCell", "QuorvelBase", "QuorvelSalesforce"}));
    const auto formulas = all(p.workbook, "<definedName name=\"\\w+\">([^<]*)<");
    ASSERT_EQ(formulas.size(), 3u);
    EXPECT_EQ(formulas[0], "'Bob''s Deals'!A1");
    for (const auto& f : formulas)
        EXPECT_NE(f.front(), '=');
    EXPECT_NE(formulas[1].find("'Quorvel Base'!$A$1:$L$1051"), std::string::npos);

    // Rules per column in priority order: A only "new"; B missing, conflict, incoming, edit, new; H new.
    std::vector<std::pair<std::string, std::string>> rules;  // (sqref, formula head)
    std::regex block("<conditionalFormatting sqref=\"([^\"]+)\">(.*?)</conditionalFormatting>");
    std::regex formula("<formula>([^<]*)</formula>");
    for (std::sregex_iterator it(p.data.begin(), p.data.end(), block), end; it != end; ++it) {
        const std::string body = (*it)[2];
        for (std::sregex_iterator f(body.begin(), body.end(), formula); f != end; ++f)
            rules.emplace_back((*it)[1], std::string((*f)[1]).substr(0, 20));
    }
    std::vector<std::string> for_b, for_a, for_h;
    for (auto& [sqref, head] : rules) {
        if (sqref == "A2:A1051") for_a.push_back(head);
        if (sqref == "B2:B1051") for_b.push_back(head);
        if (sqref == "H2:H1051") for_h.push_back(head);
    }
    const std::string fresh = "AND($A2=\"\",COUNTA($A";
    EXPECT_EQ(for_a, (std::vector<std::string>{fresh.substr(0, 20)}));
    ASSERT_EQ(for_b.size(), 5u);
    EXPECT_EQ(for_b[0].substr(0, 12), "AND(COUNTA($");
    EXPECT_EQ(for_b[1].substr(0, 16), "AND(NOT(EXACT(Qu");
    EXPECT_EQ(for_b[2].substr(0, 14), "AND(EXACT(Quor");
    EXPECT_EQ(for_b[4], fresh.substr(0, 20));
    EXPECT_EQ(for_h.size(), 1u);
    EXPECT_EQ(rules.size(), 1u + 5 + 4 * 5 + 5 * 1);
    const auto priorities = all(p.data, "priority=\"(\\d+)\"");
    for (std::size_t i = 0; i < priorities.size(); ++i)
        EXPECT_EQ(priorities[i], std::to_string(i + 1));

    // The picklist with two short values gets rows 2..51; the one with a comma none.
    EXPECT_EQ(all(p.data, "<dataValidation [^>]*sqref=\"([^\"]+)\""), (std::vector<std::string>{"C2:C51"}));
    EXPECT_NE(p.data.find("<pane ySplit=\"1\" topLeftCell=\"A2\""), std::string::npos);
    // record_count is a text cell.
    EXPECT_TRUE(
        std::regex_search(p.links, std::regex("<c r=\"G2\" s=\"\\d+\" t=\"inlineStr\"><is><t>50</t>")));
}

TEST(LiveWorkbookFileTest, CellsKeepTheirKinds) {
    testing::TempDir dir;
    const fs::path path = dir / "Kinds.xlsx";
    LiveWorkbookRequest r = request_50x12();
    ASSERT_TRUE(save_live_workbook(r, path).ok());
    const Package p = unzip(path);
    EXPECT_NE(p.data.find("<c r=\"D2\" t=\"b\"><v>1</v></c>"), std::string::npos);
    EXPECT_NE(p.data.find("<c r=\"E3\"><v>1.5</v></c>"), std::string::npos);
    EXPECT_EQ(p.data.find("<c r=\"F2\""), std::string::npos);  // an empty text writes nothing
    EXPECT_TRUE(std::regex_search(p.data, std::regex("<c r=\"B2\" s=\"\\d+\" t=\"inlineStr\"><is><t>v</t>")));
    EXPECT_NE(p.data.find("<col min=\"2\" max=\"2\""), std::string::npos);
}

TEST(LiveWorkbookFileTest, UncolouredVariantsHaveTwoSheetsAndNoNamesOrRules) {
    struct Case {
        const char* name;
        void (*change)(LiveWorkbookRequest&);
    };
    // clang-format off
    const Case cases[] = {
        {"no Id heading", [](LiveWorkbookRequest& r) { r.rows[0][0] = "id"; }},
        {"no records", [](LiveWorkbookRequest& r) { r.rows.resize(1); }},
        {"nothing writable", [](LiveWorkbookRequest& r) { r.writable_columns.clear(); }},
    };
    // clang-format on
    for (const auto& c : cases) {
        testing::TempDir dir;
        LiveWorkbookRequest r = request_50x12();
        c.change(r);
        EXPECT_FALSE(is_coloured_workbook(r)) << c.name;
        ASSERT_TRUE(save_live_workbook(r, dir / "U.xlsx").ok()) << c.name;
        const Package p = unzip(dir / "U.xlsx");
        EXPECT_EQ(all(p.workbook, "<sheet name=\"([^\"]*)\"").size(), 2u) << c.name;
        EXPECT_EQ(p.workbook.find("definedName"), std::string::npos) << c.name;
        EXPECT_EQ(p.data.find("conditionalFormatting"), std::string::npos) << c.name;
    }
}

TEST(LiveWorkbookFileTest, ARefusedSheetNameFailsTheWrite) {
    testing::TempDir dir;
    LiveWorkbookRequest r = request_50x12("Bad[name]");
    auto saved = save_live_workbook(r, dir / "B.xlsx");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().code, "IO_ERROR");
    EXPECT_EQ(saved.error().message.rfind("Writing the workbook failed: ", 0), 0u);
}

TEST(LiveWorkbookFileTest, ANameTakenOnDiskOrOpenIsSkippedAndConcurrentPullsNeverShareOne) {
    testing::TempDir dir;
    testing::write_file(dir / "Deals.xlsx", "x");
    auto second = reserve_workbook_file(dir.path(), "Deals", {});
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second, "Deals (2).xlsx");
    auto fourth = reserve_workbook_file(dir.path(), "Deals", {"Deals (3).xlsx"});
    EXPECT_EQ(fourth.value(), "Deals (4).xlsx");
    EXPECT_FALSE(fs::exists(dir / "Deals (3).xlsx"));

    std::vector<std::string> names(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < names.size(); ++i)
        threads.emplace_back([&, i] { names[i] = reserve_workbook_file(dir.path(), "Race", {}).value(); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
}

TEST(WorkbookPackageTest, RewritesOnlyHiddenSheetsItNamesAndAddsTheNames) {
    const std::string xml =
        "<sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"Quorvel Base\" "
        "sheetId=\"2\" "
        "state=\"hidden\" r:id=\"rId2\"/></sheets><calcPr/>";
    EXPECT_EQ(
        rewrite_workbook_xml(xml, {"Quorvel Base"}, {{"N", "'A&B'!A1"}}).value(),
        "<sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"Quorvel Base\" "
        "sheetId=\"2\" "
        "state=\"veryHidden\" r:id=\"rId2\"/></sheets><definedNames><definedName name=\"N\">'A&amp;B'!A1"
        "</definedName></definedNames><calcPr/>");
    EXPECT_FALSE(rewrite_workbook_xml(xml, {"Data"}, {}).has_value());
}

}  // namespace
}  // namespace quorvel
