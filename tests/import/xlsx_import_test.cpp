// Reading workbooks back: the xlsx reader's cell kinds, used area and sheets, the Metadata and Data sheet
// rules, the limits that stop crafted packages, and workbooks written by another program.
#include "import/imported_file.h"
#include "import/spreadsheet.h"
#include "import/zip_archive.h"
#include "support/temp_dir.h"
#include "xlsx_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace quorvel {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::XlsxFixture;

std::string metadata_rows(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::string out;
    int r = 1;
    for (const auto& [key, value] : rows) {
        out += "<row r=\"" + std::to_string(r) + "\">";
        if (!key.empty())
            out += "<c r=\"A" + std::to_string(r) + "\" t=\"inlineStr\"><is><t>" + testing::xml_escape(key) +
                   "</t></is></c>";
        if (!value.empty())
            out += "<c r=\"B" + std::to_string(r) + "\" t=\"inlineStr\"><is><t>" +
                   testing::xml_escape(value) + "</t></is></c>";
        out += "</row>";
        ++r;
    }
    return out;
}

Result<ImportedFile> read_book(const XlsxFixture& fixture, TempDir& dir,
                               const std::string& name = "book.xlsx", DateLocale locale = DateLocale::Iso,
                               const ImportReadOptions& options = {}) {
    auto path = dir / name;
    fixture.write(path);
    return read_export_file(path.string(), locale, options);
}

TEST(XlsxReaderTest, DeliversEveryCellKind) {
    XlsxFixture fixture;
    fixture.shared_strings({"Name", "Acme & Co", "  padded  ", "line_x000D_break"})
        .styles({0, 14, 164, 165, 46}, {{164, "dd/mm/yyyy hh:mm"}, {165, "#,##0.00 \"days\";[Red]0"}})
        .sheet("Data",
               "<row r=\"1\">"
               "<c r=\"A1\" t=\"s\"><v>0</v></c>"
               "<c r=\"B1\" t=\"s\"><v>1</v></c>"
               "<c r=\"C1\" t=\"s\"><v>2</v></c>"
               "<c r=\"D1\" t=\"inlineStr\"><is><r><t>rich "
               "</t></r><r><t>text</t></r><rPh><t>skip</t></rPh></is></c>"
               "<c r=\"E1\" t=\"b\"><v>1</v></c>"
               "<c r=\"F1\" t=\"e\"><v>#N/A</v></c>"
               "<c r=\"G1\" t=\"e\"><v>#SPILL!</v></c>"
               "<c r=\"H1\"><v>42</v></c>"
               "<c r=\"I1\" s=\"1\"><v>45306</v></c>"
               "<c r=\"J1\" s=\"2\"><v>45306.5</v></c>"
               "<c r=\"K1\" s=\"3\"><v>2.5</v></c>"
               "<c r=\"L1\" s=\"4\"><v>0.5</v></c>"
               "<c r=\"M1\" t=\"str\"><f>A1</f><v>formula text</v></c>"
               "<c r=\"N1\" t=\"d\"><v>2024-01-15T10:00:00</v></c>"
               "<c r=\"O1\" s=\"1\"/>"
               "<c r=\"P1\" t=\"s\"><v>3</v></c>"
               "<c r=\"Q1\" t=\"e\"><v>#DIV/0!</v></c>"
               "</row>");
    auto workbook = open_xlsx_workbook_from_memory(fixture.bytes());
    ASSERT_TRUE(workbook.ok()) << workbook.error().message;
    auto range = (*workbook)->read_sheet("Data");
    ASSERT_TRUE(range.ok()) << range.error().message;
    auto at = [&](std::uint32_t col) { return *range->find(0, col); };
    EXPECT_EQ(at(0), Cell(std::string("Name")));
    EXPECT_EQ(at(1), Cell(std::string("Acme & Co")));
    EXPECT_EQ(at(2), Cell(std::string("  padded  ")));
    EXPECT_EQ(at(3), Cell(std::string("rich text")));
    EXPECT_EQ(at(4), Cell(true));
    EXPECT_EQ(at(5), Cell(CellErrorKind::NA));
    EXPECT_EQ(at(6), Cell(CellErrorKind::Spill));
    EXPECT_EQ(at(7), Cell(42.0));
    EXPECT_EQ(at(8), Cell(DateTimeCell{45306}));
    EXPECT_EQ(at(9), Cell(DateTimeCell{45306.5}));
    EXPECT_EQ(at(10), Cell(2.5));  // quoted "days" and [Red] are no date codes
    EXPECT_EQ(at(11), Cell(DateTimeCell{0.5}));
    EXPECT_EQ(at(12), Cell(std::string("formula text")));
    EXPECT_EQ(at(13), Cell(IsoDateTimeCell{"2024-01-15T10:00:00"}));
    EXPECT_EQ(range->find(0, 14), nullptr);  // a styled cell without a value is no cell
    EXPECT_EQ(at(15), Cell(std::string("line\rbreak")));
    EXPECT_EQ(at(16), Cell(CellErrorKind::Div0));
}

// Line ends written literally are read as XML reads them (CR LF and a lone CR as LF), wherever the text
// stands; a carriage return written as a reference or as Office's _x000D_ escape stays one.
TEST(XlsxReaderTest, LiteralLineEndsReadAsXmlReadsThem) {
    struct Case {
        const char* written;
        const char* read;
    };
    const Case cases[] = {
        {"one\r\ntwo", "one\ntwo"},          {"one\rtwo\r", "one\ntwo\n"},
        {"one\r\r\ntwo", "one\n\ntwo"},      {"one\n\rtwo", "one\n\ntwo"},
        {"one&#13;&#10;two", "one\r\ntwo"},  {"one&#13;\ntwo", "one\r\ntwo"},
        {"one\r&#10;two", "one\n\ntwo"},     {"a &amp; b\r\nc", "a & b\nc"},
        {"one_x000D_\r\ntwo", "one\r\ntwo"}, {"<![CDATA[one\r\ntwo]]>", "one\ntwo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        const std::string text = c.written;
        // Shared strings (as Excel writes them), inline strings, and formula texts in the short form the
        // sheet reader takes without events and in a form it must take through them.
        XlsxFixture fixture;
        fixture
            .shared_strings_xml("<sst><si><t>" + text + "</t></si><si><r><t>" + text + "</t></r></si></sst>")
            .sheet("Data",
                   "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
                   "<c r=\"C1\" t=\"inlineStr\"><is><t>" +
                       text +
                       "</t></is></c>"
                       "<c r=\"D1\" t=\"str\"><v>" +
                       text + "</v></c><c r=\"E1\" t=\"str\"><f>A1</f><v>" + text + "</v></c></row>");
        auto workbook = open_xlsx_workbook_from_memory(fixture.bytes());
        ASSERT_TRUE(workbook.ok()) << workbook.error().message;
        auto range = (*workbook)->read_sheet("Data");
        ASSERT_TRUE(range.ok()) << range.error().message;
        for (std::uint32_t col = 0; col < 5; ++col) {
            ASSERT_NE(range->find(0, col), nullptr) << col;
            EXPECT_EQ(*range->find(0, col), Cell(std::string(c.read))) << col;
        }
    }
}

TEST(XlsxReaderTest, ListsSheetsWithVisibilityAndFindsTheUsedArea) {
    XlsxFixture fixture;
    fixture.sheet("Summary", "")
        .sheet("Data",
               "<row r=\"3\"><c r=\"C3\"><v>1</v></c></row><row r=\"5\"><c r=\"E5\"><v>2</v></c></row>")
        .sheet("Picklists", "", "hidden")
        .sheet("Secret", "", "veryHidden");
    auto workbook = open_xlsx_workbook_from_memory(fixture.bytes());
    ASSERT_TRUE(workbook.ok()) << workbook.error().message;
    const auto& sheets = (*workbook)->sheets();
    ASSERT_EQ(sheets.size(), 4u);
    EXPECT_EQ(sheets[0].name, "Summary");
    EXPECT_EQ(sheets[2].visibility, SheetVisibility::Hidden);
    EXPECT_EQ(sheets[3].visibility, SheetVisibility::VeryHidden);
    EXPECT_EQ(sheets[1].visibility, SheetVisibility::Visible);
    auto range = (*workbook)->read_sheet("Data");
    ASSERT_TRUE(range.ok());
    EXPECT_EQ(range->first_row(), 2u);
    EXPECT_EQ(range->first_column(), 2u);
    EXPECT_EQ(range->last_row(), 4u);
    EXPECT_EQ(range->last_column(), 4u);
    EXPECT_TRUE((*workbook)->read_sheet("Summary")->empty());
    auto missing = (*workbook)->read_sheet("Nope");
    ASSERT_FALSE(missing.ok());
}

TEST(XlsxImportTest, ReadsDataAndMetadataSheetsWithDateColumns) {
    TempDir dir;
    XlsxFixture fixture;
    fixture.styles({0, 14})
        .sheet(
            "Data",
            "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Id</t></is></c>"
            "<c r=\"B1\" t=\"inlineStr\"><is><t>CloseDate</t></is></c>"
            "<c r=\"C1\" t=\"inlineStr\"><is><t>Stamp</t></is></c>"
            "<c r=\"D1\" t=\"inlineStr\"><is><t>Amount</t></is></c></row>"
            "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>001</t></is></c><c r=\"B2\"><v>45306.0</v></c>"
            "<c r=\"C2\" s=\"1\"><v>45306.75</v></c><c r=\"D2\"><v>12</v></c></row>"
            "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>002</t></is></c><c r=\"B3\"><v>0</v></c>"
            "<c r=\"C3\" t=\"inlineStr\"><is><t>2024-01-15T10:30:00.000+0000</t></is></c></row>"
            "<row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is><t>003</t></is></c><c r=\"B4\"><v>150001</v></c>"
            "<c r=\"C4\" t=\"inlineStr\"><is><t>2024-01-15</t></is></c></row>"
            "<row r=\"5\"><c r=\"A5\" t=\"inlineStr\"><is><t>004</t></is></c>"
            "<c r=\"B5\" t=\"inlineStr\"><is><t>15/01/2024</t></is></c>"
            "<c r=\"C5\" t=\"b\"><v>1</v></c></row>"
            "<row r=\"6\"><c r=\"A6\" t=\"inlineStr\"><is><t>005</t></is></c>"
            "<c r=\"B6\" t=\"inlineStr\"><is><t>soon</t></is></c>"
            "<c r=\"C6\" t=\"inlineStr\"><is><t></t></is></c></row>"
            "<row r=\"7\"><c r=\"A7\" t=\"inlineStr\"><is><t></t></is></c>"
            "<c r=\"B7\" t=\"inlineStr\"><is><t></t></is></c></row>"
            "<row r=\"9\"><c r=\"D9\" t=\"e\"><v>#REF!</v></c></row>")
        .sheet("Metadata", metadata_rows({{"Exported by", "Quorvel"},
                                          {"Connection", "Prod"},
                                          {"Object", "Opportunity"},
                                          {"Record count", "+7"},
                                          {"Exported at (unix)", "-5"},
                                          {"SOQL", "SELECT Id FROM Opportunity"},
                                          {"", ""},
                                          {"Field", "Salesforce type"},
                                          {"Id", "id"},
                                          {"CloseDate", "date"},
                                          {"Stamp", "datetime"},
                                          {"Amount", ""},
                                          {"Connection", "currency"}}));
    auto file = read_book(fixture, dir, "Accounts.XLSX");
    ASSERT_TRUE(file.ok()) << file.error().message;
    EXPECT_EQ(file->format, "xlsx");
    ASSERT_TRUE(file->metadata);
    const ExportMetadata& meta = *file->metadata;
    EXPECT_EQ(meta.connection_name, "Prod");
    EXPECT_EQ(meta.object_name, "Opportunity");
    EXPECT_EQ(meta.record_count, 7u);
    EXPECT_EQ(meta.exported_at, -5);
    EXPECT_EQ(meta.soql, "SELECT Id FROM Opportunity");
    EXPECT_EQ(meta.field_types,
              (std::map<std::string, std::string>{
                  {"CloseDate", "date"}, {"Connection", "currency"}, {"Id", "id"}, {"Stamp", "datetime"}}));
    EXPECT_EQ(file->columns, (std::vector<std::string>{"Id", "CloseDate", "Stamp", "Amount"}));
    ASSERT_EQ(file->row_count, 6u);  // the row of empty texts is dropped
    EXPECT_EQ(file->rows[0], json({{"Id", "001"},
                                   {"CloseDate", "2024-01-15"},
                                   {"Stamp", "2024-01-15T18:00:00Z"},
                                   {"Amount", 12.0}}));
    // Serials outside the date range stay numbers, for the review to report, never a cleared cell.
    EXPECT_EQ(file->rows[1]["CloseDate"], 0.0);
    EXPECT_EQ(file->rows[1]["Stamp"], "2024-01-15T10:30:00Z");
    EXPECT_EQ(file->rows[2]["CloseDate"], 150001.0);
    EXPECT_EQ(file->rows[2]["Stamp"], "2024-01-15T00:00:00Z");
    EXPECT_EQ(file->rows[3]["CloseDate"], "2024-01-15");
    EXPECT_EQ(file->rows[3]["Stamp"], true);
    EXPECT_EQ(file->rows[4]["CloseDate"], "soon");
    EXPECT_TRUE(file->rows[4]["Stamp"].is_null());
    EXPECT_EQ(
        file->rows[5],
        json({{"Id", nullptr}, {"CloseDate", nullptr}, {"Stamp", nullptr}, {"Amount", "<error: Ref>"}}));
}

TEST(XlsxImportTest, MetadataValuesThatDoNotReadBecomeZero) {
    TempDir dir;
    for (const char* count : {"abc", "-5", "18446744073709551616"}) {
        XlsxFixture fixture;
        fixture.sheet("Data", "<row><c t=\"inlineStr\"><is><t>Id</t></is></c></row>")
            .sheet("Metadata", metadata_rows({{"Record count", count}, {"Exported at (unix)", "x1"}}));
        auto file = read_book(fixture, dir);
        ASSERT_TRUE(file.ok()) << file.error().message;
        ASSERT_TRUE(file->metadata);
        EXPECT_EQ(file->metadata->record_count, 0u) << count;
        EXPECT_EQ(file->metadata->exported_at, 0);
        EXPECT_EQ(file->rows.size(), 0u);
    }
    // An empty Metadata sheet still gives metadata, with nothing in it.
    XlsxFixture empty_meta;
    empty_meta.sheet("Data", "<row><c t=\"inlineStr\"><is><t>Id</t></is></c></row>").sheet("Metadata", "");
    auto file = read_book(empty_meta, dir);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file->metadata);
    EXPECT_EQ(*file->metadata, ExportMetadata{});
}

TEST(XlsxImportTest, ChoosesTheDataSheetOrTheFirstOne) {
    TempDir dir;
    const std::string header_only = "<row r=\"2\"><c r=\"B2\" t=\"inlineStr\"><is><t>Name</t></is></c></row>";
    XlsxFixture accounts;
    accounts.sheet("Accounts", header_only + "<row r=\"3\"><c r=\"C3\"><v>5</v></c></row>")
        .sheet("Notes", "");
    auto file = read_book(accounts, dir);
    ASSERT_TRUE(file.ok()) << file.error().message;
    EXPECT_FALSE(file->metadata);
    // The used area starts at B2 and runs to C3.
    EXPECT_EQ(file->columns, (std::vector<std::string>{"Name", ""}));
    EXPECT_EQ(file->rows[0], json({{"Name", nullptr}, {"", 5.0}}));

    XlsxFixture only_meta;
    only_meta.sheet("Metadata", metadata_rows({{"Connection", "Prod"}}));
    auto meta_as_data = read_book(only_meta, dir);
    ASSERT_TRUE(meta_as_data.ok());
    EXPECT_EQ(meta_as_data->columns, (std::vector<std::string>{"Connection", "Prod"}));
    EXPECT_EQ(meta_as_data->row_count, 0u);

    XlsxFixture empty;
    empty.sheet("Data", "");
    auto none = read_book(empty, dir);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().code, "VALIDATION_ERROR");
    EXPECT_EQ(none.error().message, "File is empty");

    XlsxFixture no_sheets;
    auto nothing = read_book(no_sheets, dir);
    ASSERT_FALSE(nothing.ok());
    EXPECT_EQ(nothing.error().message, "Failed to read Data sheet: no sheets");

    // A Data sheet whose part is broken falls back to the first sheet, which is that same broken sheet here.
    XlsxFixture broken;
    broken.sheet("Data", "<row><c><v>1</v></c></row>")
        .part("xl/worksheets/sheet1.xml", "<worksheet><sheetData><row>");
    auto bad = read_book(broken, dir);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().code, "IO_ERROR");
    EXPECT_EQ(bad.error().message.rfind("Failed to read Data sheet: ", 0), 0u) << bad.error().message;

    std::ofstream(dir / "fake.xlsx") << "not a zip";
    auto not_zip = read_export_file((dir / "fake.xlsx").string(), DateLocale::Iso);
    ASSERT_FALSE(not_zip.ok());
    EXPECT_EQ(not_zip.error().code, "IO_ERROR");
    EXPECT_EQ(not_zip.error().message, "This file is not an .xlsx workbook");
    std::ofstream(dir / "fake.XLSX") << "not a zip";
    auto upper = read_export_file((dir / "fake.XLSX").string(), DateLocale::Iso);
    ASSERT_FALSE(upper.ok());
    EXPECT_EQ(upper.error().message, "This file is not an .xlsx workbook");
}

// A workbook column hidden by a later one of the same name is said in both answers, counted from the first
// column of the used area.
TEST(XlsxImportTest, RepeatedColumnsAreListedAsIgnored) {
    auto text = [](const std::string& ref, const std::string& value) {
        return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + value + "</t></is></c>";
    };
    XlsxFixture fixture;
    fixture.sheet("Data", "<row r=\"1\">" + text("B1", "Id") + text("C1", "Phone") + text("D1", "Name") +
                              text("E1", "Phone") + "</row><row r=\"2\">" + text("B2", "001") +
                              text("C2", "old") + text("D2", "Acme") + text("E2", "new") + "</row>");
    TempDir dir;
    auto file = read_book(fixture, dir);
    ASSERT_TRUE(file.ok()) << file.error().message;
    EXPECT_EQ(file->rows[0], json({{"Id", "001"}, {"Name", "Acme"}, {"Phone", "new"}}));
    ASSERT_EQ(file->ignored_columns.size(), 1u);
    EXPECT_EQ(file->ignored_columns[0].index, 1u);
    EXPECT_EQ(file->ignored_columns[0].name, "Phone");
    EXPECT_EQ(file->ignored_columns[0].kept_index, 3u);
    const std::string expected = serialize_imported_file(*file);
    EXPECT_TRUE(expected.ends_with(R"(,"ignored_columns":[{"index":1,"name":"Phone","kept_index":3}]})"))
        << expected;
    auto streamed = read_export_file_text((dir / "book.xlsx").string(), DateLocale::Iso);
    ASSERT_TRUE(streamed.ok());
    EXPECT_EQ(*streamed, expected);
}

TEST(XlsxLimitsTest, OversizedPartsFailClearly) {
    // A highly compressible shared-strings part far larger than the cap: the reader stops at the cap.
    std::string huge = "<sst><si><t>" + std::string(4u << 20, 'a') + "</t></si></sst>";
    XlsxFixture bomb;
    bomb.shared_strings_xml(huge).sheet("Data", "<row><c t=\"s\"><v>0</v></c></row>");
    std::string bytes = bomb.bytes();
    EXPECT_LT(bytes.size(), 64u << 10);
    SpreadsheetLimits limits;
    limits.max_shared_strings_bytes = 1u << 20;
    auto workbook = open_xlsx_workbook_from_memory(bytes, limits);
    ASSERT_TRUE(workbook.ok());
    auto range = (*workbook)->read_sheet("Data");
    ASSERT_FALSE(range.ok());
    EXPECT_EQ(range.error().message,
              "xl/sharedStrings.xml is too large: it unpacks to more than 1048576 bytes");

    // The same text is fine under the default limits but counts against what may be held.
    limits = SpreadsheetLimits{};
    limits.max_held_bytes = 1u << 20;
    auto held = open_xlsx_workbook_from_memory(bytes, limits);
    ASSERT_TRUE(held.ok());
    auto over = (*held)->read_sheet("Data");
    ASSERT_FALSE(over.ok());
    EXPECT_NE(over.error().message.find("too many to read at once"), std::string::npos);

    // A count claim of two billion strings allocates nothing up front.
    XlsxFixture claim;
    claim.shared_strings_xml("<sst count=\"2000000000\" uniqueCount=\"2000000000\"><si><t>x</t></si></sst>")
        .sheet("Data", "<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>1999999999</v></c></row>");
    auto claimed = open_xlsx_workbook_from_memory(claim.bytes());
    ASSERT_TRUE(claimed.ok());
    auto missing = (*claimed)->read_sheet("Data");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().message.find("shared string that does not exist"), std::string::npos);

    // A sheet of many cells beyond the held-bytes cap fails rather than growing without bound.
    std::string cells;
    for (int r = 1; r <= 2000; ++r)
        cells += "<row r=\"" + std::to_string(r) + "\"><c><v>1</v></c><c><v>2</v></c></row>";
    XlsxFixture big;
    big.sheet("Data", cells);
    limits = SpreadsheetLimits{};
    limits.max_held_bytes = 64u << 10;
    auto big_book = open_xlsx_workbook_from_memory(big.bytes(), limits);
    ASSERT_TRUE(big_book.ok());
    EXPECT_FALSE((*big_book)->read_sheet("Data").ok());

    // Cells far apart would make a huge used area: the row objects are capped too.
    TempDir dir;
    XlsxFixture sparse;
    sparse.sheet("Data",
                 "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"XFD1\"><v>1</v></c></row>"
                 "<row r=\"1048576\"><c r=\"A1048576\"><v>1</v></c></row>");
    ImportReadOptions options;
    options.max_values = 10000;
    auto wide = read_book(sparse, dir, "sparse.xlsx", DateLocale::Iso, options);
    ASSERT_FALSE(wide.ok());
    EXPECT_NE(wide.error().message.find("too large"), std::string::npos);

    XlsxFixture off_sheet;
    off_sheet.sheet("Data", "<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>");
    auto off = read_book(off_sheet, dir);
    ASSERT_FALSE(off.ok());
}

// A shared-strings part that cannot be loaded gives its own error at every read, never a missing string.
TEST(XlsxLimitsTest, ASharedStringsPartThatFailsToLoadIsToldAtEveryRead) {
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    // The relationships of a two-sheet workbook whose shared strings are said to be in strings.xml.
    const std::string dangling_rels =
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type=")" +
        rel + R"(/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type=")" + rel +
        R"(/worksheet" Target="worksheets/sheet2.xml"/><Relationship Id="rIdS" Type=")" + rel +
        R"(/sharedStrings" Target="strings.xml"/></Relationships>)";
    struct Case {
        const char* what;
        std::string strings_xml;  // empty: the part is missing
        SpreadsheetLimits limits;
        std::string error;
    };
    SpreadsheetLimits small;
    small.max_shared_strings_bytes = 256;
    const std::string many = "<sst>" + std::string(300, ' ') + "<si><t>Name</t></si></sst>";
    const std::vector<Case> cases = {
        {"malformed", "<sst><si><t>Name</t></si>", {}, "xl/sharedStrings.xml"},
        {"over its cap", many, small, "xl/sharedStrings.xml is too large: it unpacks to more than 256 bytes"},
        {"missing",
         "",
         {},
         "the workbook keeps its shared strings in xl/strings.xml, which is missing from the file"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        XlsxFixture fixture;
        const std::string cells = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>";
        fixture.sheet("Data", cells).sheet("Metadata", cells);
        if (c.strings_xml.empty())
            fixture.part("xl/_rels/workbook.xml.rels", dangling_rels);
        else
            fixture.shared_strings_xml(c.strings_xml);
        auto workbook = open_xlsx_workbook_from_memory(fixture.bytes(), c.limits);
        ASSERT_TRUE(workbook.ok()) << c.what << ": " << workbook.error().message;
        for (const char* sheet : {"Metadata", "Data", "Data"}) {
            auto range = (*workbook)->read_sheet(sheet);
            ASSERT_FALSE(range.ok()) << c.what << ", " << sheet;
            EXPECT_NE(range.error().message.find(c.error), std::string::npos)
                << c.what << ", " << sheet << ": " << range.error().message;
            EXPECT_EQ(range.error().message.find("does not exist"), std::string::npos)
                << range.error().message;
        }
        ImportReadOptions options;
        options.spreadsheet = c.limits;
        auto file = read_book(fixture, dir, "book.xlsx", DateLocale::Iso, options);
        ASSERT_FALSE(file.ok()) << c.what;
        EXPECT_TRUE(file.error().message.starts_with("Failed to read Metadata sheet: "))
            << file.error().message;
        EXPECT_NE(file.error().message.find(c.error), std::string::npos) << file.error().message;
    }
}

// Errors name the cell they are about as a spreadsheet does.
TEST(XlsxLimitsTest, ErrorsNameCellsByTheirReference) {
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<row r=\"1\"><c r=\"A1\"><v>x</v></c></row>", "a number that does not read (x) in cell A1 of"},
        {"<row r=\"3\"><c r=\"AB3\" t=\"b\"><v>2</v></c></row>", "a boolean that is neither 0 nor 1 in cell AB3 of"},
        {"<row r=\"7\"><c/><c/><c t=\"s\"><v>4</v></c></row>", "a shared string that does not exist in cell C7 of"},
        {"<row r=\"1048576\"><c r=\"XFD1048576\" t=\"q\"><v>1</v></c></row>", "an unknown cell type 'q' in cell XFD1048576 of"},
    };
    // clang-format on
    for (const auto& [data, error] : cases) {
        XlsxFixture fixture;
        fixture.shared_strings({"a"}).sheet("Data", data);
        auto workbook = open_xlsx_workbook_from_memory(fixture.bytes());
        ASSERT_TRUE(workbook.ok());
        auto range = (*workbook)->read_sheet("Data");
        ASSERT_FALSE(range.ok()) << data;
        EXPECT_EQ(range.error().message, error + " xl/worksheets/sheet1.xml");
    }
}

// A part packed far more tightly than real sheets pack is refused once it has unpacked a little of it;
// a sheet that packs as real ones do reads in full under the same limits.
TEST(XlsxLimitsTest, APartPackedTooTightlyIsRefusedNearItsStart) {
    SpreadsheetLimits limits;
    limits.unpack_ratio_grace_bytes = 64 << 10;
    std::string varied = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>N</t></is></c></row>";
    std::uint64_t x = 88172645463325252ull;
    for (int r = 2; r <= 12000; ++r) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        varied += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" +
                  std::to_string(x % 1000000) + "</v></c></row>";
    }
    XlsxFixture real;
    real.sheet("Data", varied);
    auto read = open_xlsx_workbook_from_memory(real.bytes(), limits);
    ASSERT_TRUE(read.ok());
    auto range = (*read)->read_sheet("Data");
    ASSERT_TRUE(range.ok()) << range.error().message;
    EXPECT_EQ(range->rows().size(), 12000u);

    std::string repeated;
    for (int r = 0; r < 2000; ++r) {
        repeated += "<row>";
        for (int c = 0; c < 100; ++c)
            repeated += "<c><v>1</v></c>";
        repeated += "</row>";
    }
    for (const bool in_strings : {false, true}) {
        XlsxFixture bomb;
        if (in_strings)
            bomb.shared_strings_xml("<sst><si><t>" + std::string(4 << 20, 'a') + "</t></si></sst>")
                .sheet("Data", "<row><c t=\"s\"><v>0</v></c></row>");
        else
            bomb.sheet("Data", repeated);
        auto workbook = open_xlsx_workbook_from_memory(bomb.bytes(), limits);
        ASSERT_TRUE(workbook.ok());
        auto refused = (*workbook)->read_sheet("Data");
        ASSERT_FALSE(refused.ok()) << in_strings;
        EXPECT_EQ(refused.error().message,
                  std::string(in_strings ? "xl/sharedStrings.xml" : "xl/worksheets/sheet1.xml") +
                      " unpacks to more than 100 times its packed size, far beyond any real document, so it "
                      "is not read");
    }

    // Stopped near its start: the stream gives up having unpacked a small share of the part's 4 MiB.
    XlsxFixture bomb;
    bomb.shared_strings_xml("<sst><si><t>" + std::string(4 << 20, 'a') + "</t></si></sst>")
        .sheet("Data", "<row><c t=\"s\"><v>0</v></c></row>");
    auto archive = ZipArchive::open_memory(bomb.bytes());
    ASSERT_TRUE(archive.ok());
    (*archive)->limit_unpack_ratio({100, limits.unpack_ratio_grace_bytes});
    auto stream = (*archive)->stream_entry("xl/sharedStrings.xml", 64ull << 20);
    ASSERT_TRUE(stream.ok());
    std::vector<char> buffer(16 << 10);
    std::uint64_t unpacked = 0;
    for (;;) {
        auto got = (*stream)(buffer.data(), buffer.size());
        if (!got.ok()) break;
        ASSERT_GT(*got, 0u) << "the whole part was read without a refusal";
        unpacked += *got;
    }
    EXPECT_LT(unpacked, 1u << 20);
}

// With the default limits a sheet part of tens of megabytes that packs into a few dozen kilobytes fails on
// either way of reading it back, each with the same error.
TEST(XlsxLimitsTest, AZipBombFailsOnEveryReadPath) {
    std::string row = "<row>";
    for (int c = 0; c < 100; ++c)
        row += "<c><v>1</v></c>";
    row += "</row>";
    std::string rows;
    rows.reserve(row.size() * 12000);
    for (int r = 0; r < 12000; ++r)
        rows += row;
    XlsxFixture bomb;
    bomb.sheet("Data", rows);
    TempDir dir;
    const auto path = dir / "bomb.xlsx";
    bomb.write(path);
    EXPECT_LT(std::filesystem::file_size(path), 256u << 10);
    const std::string expected =
        "Failed to read Data sheet: xl/worksheets/sheet1.xml unpacks to more than 100 times its packed size, "
        "far beyond any real document, so it is not read";
    auto text = read_export_file_text(path.string(), DateLocale::Iso);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().code, "IO_ERROR");
    EXPECT_EQ(text.error().message, expected);
    auto tree = read_export_file(path.string(), DateLocale::Iso);
    ASSERT_FALSE(tree.ok());
    EXPECT_EQ(tree.error().message, expected);
}

TEST(XlsxLimitsTest, RefusesDocumentTypeDeclarations) {
    XlsxFixture fixture;
    fixture.shared_strings_xml("<!DOCTYPE sst [<!ENTITY a \"aaaa\">]><sst><si><t>&a;</t></si></sst>")
        .sheet("Data", "<row><c t=\"s\"><v>0</v></c></row>");
    auto workbook = open_xlsx_workbook_from_memory(fixture.bytes());
    ASSERT_TRUE(workbook.ok());
    auto range = (*workbook)->read_sheet("Data");
    ASSERT_FALSE(range.ok());
    EXPECT_NE(range.error().message.find("document type declarations are not allowed"), std::string::npos);
}

// A Metadata sheet that is there but cannot be read fails the read, so that date columns never come back
// as serial numbers; a workbook without one reads with no metadata.
TEST(XlsxImportTest, AMetadataSheetThatCannotBeReadFailsTheRead) {
    const std::string data =
        "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>CloseDate</t></is></c></row>"
        "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>45306</v></c></row>";
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<row><c r=\"A1\"><v>x</v></c></row>", "Failed to read Metadata sheet: a number that does not read (x) in cell A1 of xl/worksheets/sheet2.xml"},
        {"<row r=\"0\"/>", "Failed to read Metadata sheet: a row number out of range in xl/worksheets/sheet2.xml"},
    };
    // clang-format on
    TempDir dir;
    for (const auto& [meta, error] : cases) {
        XlsxFixture fixture;
        fixture.styles({0, 14}).sheet("Data", data).sheet("Metadata", meta);
        const auto path = dir / "book.xlsx";
        fixture.write(path);
        auto tree = read_export_file(path.string(), DateLocale::Iso);
        ASSERT_FALSE(tree.ok()) << meta;
        EXPECT_EQ(tree.error().code, "IO_ERROR");
        EXPECT_EQ(tree.error().message, error);
        auto text = read_export_file_text(path.string(), DateLocale::Iso);
        ASSERT_FALSE(text.ok()) << meta;
        EXPECT_EQ(text.error().code, "IO_ERROR");
        EXPECT_EQ(text.error().message, error);
    }
    // A metadata part missing from the package is as unreadable.
    XlsxFixture missing;
    missing.sheet("Data", data).sheet("Metadata", "");
    const std::string bytes = missing.bytes();
    ASSERT_NE(bytes.find("xl/worksheets/sheet2.xml"), std::string::npos);
    auto renamed = dir / "renamed.xlsx";
    {
        // The same package with the part's name changed in every header that holds it.
        std::string changed = bytes;
        for (size_t pos = 0; (pos = changed.find("xl/worksheets/sheet2.xml", pos)) != std::string::npos;)
            changed.replace(pos, 24, "xl/worksheets/sheet9.xml");
        std::ofstream(renamed, std::ios::binary) << changed;
    }
    auto gone = read_export_file(renamed.string(), DateLocale::Iso);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().message, "Failed to read Metadata sheet: the part of sheet 'Metadata' is missing");

    XlsxFixture without;
    without.styles({0, 14}).sheet("Data", data);
    auto plain = read_book(without, dir);
    ASSERT_TRUE(plain.ok()) << plain.error().message;
    EXPECT_FALSE(plain->metadata);
    EXPECT_EQ(plain->rows[0]["CloseDate"], "45306");
}

// The answer written while the sheet streams is the tree path's text, whatever the layout: sheets in
// plain order take the streaming writer, the others fall back to the tree.
TEST(XlsxImportTest, TheStreamedAnswerIsTheTreeAnswer) {
    auto cell = [](const std::string& ref, const std::string& body, const std::string& attrs = "") {
        return "<c" + (ref.empty() ? "" : " r=\"" + ref + "\"") + attrs + ">" + body + "</c>";
    };
    auto text = [&](const std::string& ref, const std::string& value) {
        return cell(ref, "<is><t>" + value + "</t></is>", " t=\"inlineStr\"");
    };
    auto number = [&](const std::string& ref, const std::string& value, const std::string& attrs = "") {
        return cell(ref, "<v>" + value + "</v>", attrs);
    };
    const std::string header = "<row r=\"1\">" + text("A1", "Id") + text("B1", "CloseDate") +
                               text("C1", "Stamp") + text("D1", "Amount") + "</row>";
    const std::string meta = metadata_rows(
        {{"Object", "Account"}, {"Field", "Salesforce type"}, {"CloseDate", "date"}, {"Stamp", "datetime"}});
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"every kind", header + "<row r=\"2\">" + text("A2", "a &amp; b_x000D_") + number("B2", "45306") + number("C2", "45306.75", " s=\"1\"") + number("D2", "12.5") + "</row>"
                       "<row r=\"3\">" + number("A3", "1", " t=\"b\"") + number("B3", "#N/A", " t=\"e\"") + number("C3", "2024-01-15T10:30:00.000+0000", " t=\"str\"") + number("D3", "1e20") + "</row>"
                       "<row r=\"4\">" + number("A4", "#SPILL!", " t=\"e\"") + number("B4", "15/01/2024", " t=\"str\"") + number("C4", "2024-01-15T10:00:00", " t=\"d\"") + number("D4", "-0") + "</row>"
                       "<row r=\"5\">" + number("A5", "0", " t=\"s\"") + number("B5", "0.5", " s=\"1\"") + number("D5", "123456789012345678") + "</row>"
                       "<row r=\"6\">" + number("A6", "0.1") + number("D6", "1e-7", " s=\"1\"") + "</row>"},
        {"blank rows", header + "<row r=\"2\">" + text("A2", "") + text("B2", "") + "</row><row r=\"3\"/><row r=\"5\">" + text("C5", "x") + "</row>"},
        {"gaps and control text", "<row r=\"2\">" + text("B2", "Id") + text("E2", "Name") + "</row><row r=\"3\">" + text("C3", "tab\there \"q\" \\") + text("E3", "&#1;&lt;") + "</row>"},
        {"repeated names", "<row>" + text("A1", "Name") + text("B1", "Id") + text("C1", "Name") + "</row><row>" + text("A2", "left") + text("B2", "1") + text("C2", "right") + "</row>"},
        {"rows out of order", header + "<row r=\"3\">" + text("A3", "late") + "</row><row r=\"2\">" + text("A2", "early") + "</row>"},
        {"a row twice", header + "<row r=\"2\">" + text("B2", "b") + "</row><row r=\"2\">" + text("A2", "a") + "</row>"},
        {"a cell twice", header + "<row r=\"2\">" + text("A2", "first") + text("A2", "second") + "</row>"},
        {"a cell left of the header", header + "<row r=\"2\"><c r=\"E2\"><v>5</v></c></row><row r=\"3\">" + text("A3", "x") + "</row>"},
        {"a cell right of the header", "<row r=\"1\">" + text("B1", "Id") + "</row><row r=\"2\">" + text("A2", "x") + "</row>"},
        {"cells without references", "<row>" + text("", "Id") + text("", "Name") + "</row><row><c><v>1</v></c><c t=\"inlineStr\"><is><r><t>rich </t></r><r><t>text</t></r><rPh><t>skip</t></rPh></is></c></row>"},
        {"spaced markup", "<row r=\"1\">\n  <c r=\"A1\" t=\"inlineStr\">\n    <is><t xml:space=\"preserve\"> Id </t></is>\n  </c>\n</row>\n<row r=\"2\"><c r=\"A2\"><v> 7 </v></c></row>"},
        {"line ends", header + "<row r=\"2\">" + text("A2", "one\r\ntwo\rthree&#13;_x000D_") + number("B2", "a\r\nb", " t=\"str\"") + "</row>"},
        {"header only", header},
        {"empty", ""},
        {"broken", "<row><c><v>x</v></c></row>"},
    };
    // clang-format on
    TempDir dir;
    for (const auto& [name, data] : cases) {
        for (bool with_meta : {false, true}) {
            XlsxFixture fixture;
            fixture.shared_strings({"shared"}).styles({0, 14}).sheet("Data", data);
            if (with_meta) fixture.sheet("Metadata", meta);
            const auto path = dir / "book.xlsx";
            fixture.write(path);
            for (std::uint64_t max_values : {std::uint64_t{32} << 20, std::uint64_t{6}}) {
                ImportReadOptions options;
                options.max_values = max_values;
                auto file = read_export_file(path.string(), DateLocale::Us, options);
                const std::string expected =
                    file.ok() ? write_imported_file(*file, nlohmann::json::error_handler_t::strict)
                              : "fails " + file.error().message;
                auto got = read_export_file_text(path.string(), DateLocale::Us, options);
                EXPECT_EQ(got.ok() ? *got : "fails " + got.error().message, expected)
                    << name << (with_meta ? " with metadata" : "") << ", at most " << max_values << " values";
            }
        }
    }
}

// The workbook part of an XlsxFixture with these sheets, counting its dates from 1904 or from 1900.
std::string workbook_part(const std::vector<std::string>& sheet_names, bool date1904) {
    std::string xml =
        R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
        R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)";
    if (date1904) xml += "<workbookPr date1904=\"1\"/>";
    xml += "<sheets>";
    for (size_t i = 0; i < sheet_names.size(); ++i)
        xml += "<sheet name=\"" + sheet_names[i] + "\" sheetId=\"" + std::to_string(i + 1) + "\" r:id=\"rId" +
               std::to_string(i + 1) + "\"/>";
    return xml + "</sheets></workbook>";
}

std::string dated_row(int r, const std::vector<std::string>& cells) {
    std::string out = "<row r=\"" + std::to_string(r) + "\">";
    for (size_t c = 0; c < cells.size(); ++c)
        if (!cells[c].empty())
            out += "<c r=\"" + std::string(1, static_cast<char>('A' + c)) + std::to_string(r) + "\"" +
                   cells[c] + "</c>";
    return out + "</row>";
}

// The tree answer and the streamed answer of one workbook, which must be the same text.
void expect_same_answers(const std::filesystem::path& path, const std::string& what) {
    auto file = read_export_file(path.string(), DateLocale::Iso);
    ASSERT_TRUE(file.ok()) << what << ": " << file.error().message;
    auto text = read_export_file_text(path.string(), DateLocale::Iso);
    ASSERT_TRUE(text.ok()) << what << ": " << text.error().message;
    EXPECT_EQ(*text, write_imported_file(*file, nlohmann::json::error_handler_t::strict)) << what;
}

TEST(XlsxDateTimeTest, DateTimesKeepTheirMillisecondsAndRoundToTheNearestOne) {
    TempDir dir;
    XlsxFixture fixture;
    // Style 1 is a date-time format.
    fixture.styles({0, 22})
        .sheet(
            "Data",
            dated_row(1, {" t=\"inlineStr\"><is><t>Id</t></is>", " t=\"inlineStr\"><is><t>Stamp</t></is>"}) +
                dated_row(2, {"><v>1</v>", " s=\"1\"><v>45352.35436631944</v>"}) +
                dated_row(3, {"><v>2</v>", " t=\"inlineStr\"><is><t>2024-03-01T08:30:17.250+0000</t></is>"}) +
                dated_row(4, {"><v>3</v>", " s=\"1\"><v>45306.60111111111</v>"}) +
                dated_row(5, {"><v>4</v>", "><v>45306.999999999</v>"}))
        .sheet("Metadata", metadata_rows({{"Field", "Salesforce type"}, {"Stamp", "datetime"}}));
    const auto path = dir / "stamps.xlsx";
    fixture.write(path);
    auto file = read_export_file(path.string(), DateLocale::Iso);
    ASSERT_TRUE(file.ok()) << file.error().message;
    ASSERT_EQ(file->row_count, 4u);
    EXPECT_EQ(file->rows[0]["Stamp"], "2024-03-01T08:30:17.250Z");
    EXPECT_EQ(file->rows[1]["Stamp"], "2024-03-01T08:30:17.250Z");
    EXPECT_EQ(file->rows[2]["Stamp"], "2024-01-15T14:25:36Z");
    EXPECT_EQ(file->rows[3]["Stamp"], "2024-01-16T00:00:00Z");
    expect_same_answers(path, "stamps");
}

TEST(XlsxDateTimeTest, A1904WorkbookReadsItsDatesOnTheirOwnDays) {
    TempDir dir;
    // 43844 days after 1904-01-01 is 2024-01-15 (45306 in the 1900 system).
    const std::string text_cell = " t=\"inlineStr\"><is><t>";
    XlsxFixture fixture;
    fixture.styles({0, 14})
        .sheet("Data",
               dated_row(1, {text_cell + "Id</t></is>", text_cell + "CloseDate</t></is>",
                             text_cell + "Stamp</t></is>", text_cell + "Shown</t></is>",
                             text_cell + "Count</t></is>"}) +
                   dated_row(2, {"><v>1</v>", " s=\"1\"><v>43844</v>", " s=\"1\"><v>43844.75</v>",
                                 " s=\"1\"><v>43844.5</v>", "><v>43844</v>"}) +
                   dated_row(3, {"><v>2</v>", "><v>43844</v>", "><v>43844.25</v>", " s=\"1\"><v>0.5</v>"}) +
                   dated_row(4, {"><v>3</v>", text_cell + "15/01/2024</t></is>", " s=\"1\"><v>0.5</v>"}))
        .sheet("Metadata",
               metadata_rows({{"Field", "Salesforce type"}, {"CloseDate", "date"}, {"Stamp", "datetime"}}))
        .part("xl/workbook.xml", workbook_part({"Data", "Metadata"}, true));
    const auto path = dir / "mac.xlsx";
    fixture.write(path);
    auto file = read_export_file(path.string(), DateLocale::Iso);
    ASSERT_TRUE(file.ok()) << file.error().message;
    ASSERT_EQ(file->row_count, 3u);
    EXPECT_EQ(file->rows[0],
              json({{"Id", 1.0},
                    {"CloseDate", "2024-01-15"},
                    {"Stamp", "2024-01-15T18:00:00Z"},
                    {"Shown", "45306.5"},   // a date cell of a column without a type, in 1900 days
                    {"Count", 43844.0}}));  // a number is no date
    EXPECT_EQ(file->rows[1]["CloseDate"], "2024-01-15");
    EXPECT_EQ(file->rows[1]["Stamp"], "2024-01-15T06:00:00Z");
    // Serial 0 of the 1904 system is 1904-01-01 (1462 in 1900 days), so a date cell below 1 is a time on
    // that day, as Calc shows it.
    EXPECT_EQ(file->rows[1]["Shown"], "1462.5");
    EXPECT_EQ(file->rows[2]["CloseDate"], "2024-01-15");
    EXPECT_EQ(file->rows[2]["Stamp"], "1904-01-01T12:00:00Z");
    // The date-formatted cells of columns without a type, for the review.
    EXPECT_EQ(file->serial_cells, (std::vector<std::uint64_t>{serial_cell_key(0, 3), serial_cell_key(1, 3)}));
    expect_same_answers(path, "1904");

    // The same cells in a 1900-system workbook are four years and a day earlier.
    fixture.part("xl/workbook.xml", workbook_part({"Data", "Metadata"}, false));
    fixture.write(dir / "pc.xlsx");
    auto pc = read_export_file((dir / "pc.xlsx").string(), DateLocale::Iso);
    ASSERT_TRUE(pc.ok()) << pc.error().message;
    EXPECT_EQ(pc->rows[0]["CloseDate"], "2020-01-14");
    EXPECT_EQ(pc->rows[0]["Shown"], "43844.5");
}

TEST(XlsxDateTimeTest, SerialsOutsideTheDateRangeStayNumbersInEveryKindOfColumn) {
    TempDir dir;
    const std::string text_cell = " t=\"inlineStr\"><is><t>";
    XlsxFixture fixture;
    fixture.styles({0, 14})
        .sheet("Data", dated_row(1, {text_cell + "CloseDate</t></is>", text_cell + "Stamp</t></is>"}) +
                           dated_row(2, {" s=\"1\"><v>150001</v>", " s=\"1\"><v>150000.5</v>"}) +
                           dated_row(3, {"><v>-1</v>", " s=\"1\"><v>0.25</v>"}) +
                           dated_row(4, {" s=\"1\"><v>0.99</v>", "><v>150001</v>"}))
        .sheet("Metadata",
               metadata_rows({{"Field", "Salesforce type"}, {"CloseDate", "date"}, {"Stamp", "datetime"}}));
    const auto path = dir / "far.xlsx";
    fixture.write(path);
    auto file = read_export_file(path.string(), DateLocale::Iso);
    ASSERT_TRUE(file.ok()) << file.error().message;
    ASSERT_EQ(file->row_count, 3u);
    EXPECT_EQ(file->rows[0], json({{"CloseDate", 150001.0}, {"Stamp", 150000.5}}));
    EXPECT_EQ(file->rows[1], json({{"CloseDate", -1.0}, {"Stamp", 0.25}}));
    EXPECT_EQ(file->rows[2], json({{"CloseDate", 0.99}, {"Stamp", 150001.0}}));
    EXPECT_TRUE(file->serial_cells.empty());
    expect_same_answers(path, "out of range");
}

// Workbooks written by openpyxl, the way another spreadsheet program writes them.
class OpenpyxlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::system("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "/usr/bin/python3 has no openpyxl";
    }
    std::filesystem::path make(const std::string& script_body, const std::string& name) {
        auto path = dir_ / name;
        auto script = dir_ / "make.py";
        std::ofstream(script) << "import sys, datetime, openpyxl\n"
                                 "wb = openpyxl.Workbook()\n"
                              << script_body << "\nwb.save(sys.argv[1])\n";
        std::string command = "/usr/bin/python3 " + script.string() + " " + path.string();
        EXPECT_EQ(std::system(command.c_str()), 0);
        return path;
    }
    TempDir dir_;
};

TEST_F(OpenpyxlTest, ReadsDatesErrorsAndStringsWithoutMetadata) {
    auto path = make(R"py(
ws = wb.active
ws.title = "Data"
ws.append(["Id", "When", "Amount", "Flag", "Err", "Note"])
ws.append(["001", datetime.date(2024, 1, 15), 12, True, "=1/0", "Acme, Inc."])
ws.append(["002", datetime.datetime(2024, 1, 15, 18, 0), 2.5, False, "#N/A", ""])
ws["E3"].data_type = "e"
hidden = wb.create_sheet("Picklists")
hidden.sheet_state = "hidden"
hidden["A1"] = "Stage"
)py",
                     "plain.xlsx");
    auto file = read_export_file(path.string(), DateLocale::Iso);
    ASSERT_TRUE(file.ok()) << file.error().message;
    EXPECT_FALSE(file->metadata);
    EXPECT_EQ(file->columns, (std::vector<std::string>{"Id", "When", "Amount", "Flag", "Err", "Note"}));
    ASSERT_EQ(file->row_count, 2u);
    EXPECT_EQ(file->rows[0]["Id"], "001");
    EXPECT_EQ(file->rows[0]["When"], "45306");  // a date-formatted cell without a date type stays its serial
    EXPECT_EQ(file->rows[0]["Amount"], 12.0);
    EXPECT_EQ(file->rows[0]["Flag"], true);
    EXPECT_EQ(file->rows[0]["Note"], "Acme, Inc.");
    EXPECT_EQ(file->rows[1]["When"], "45306.75");
    EXPECT_EQ(file->rows[1]["Err"], "<error: NA>");
    EXPECT_EQ(file->rows[1]["Flag"], false);

    auto workbook = open_xlsx_workbook(path);
    ASSERT_TRUE(workbook.ok());
    ASSERT_EQ((*workbook)->sheets().size(), 2u);
    EXPECT_EQ((*workbook)->sheets()[1].visibility, SheetVisibility::Hidden);
}

TEST_F(OpenpyxlTest, ReadsAnExportLayoutWithMetadataAndAnOffsetSheet) {
    auto path = make(R"py(
ws = wb.active
ws.title = "Summary"
data = wb.create_sheet("Data")
data["C3"] = "Id"
data["D3"] = "CloseDate"
data["E3"] = "LastModifiedDate"
data["C4"] = "001"
data["D4"] = datetime.date(2024, 1, 15)
data["E4"] = "2024-01-15T10:30:00.000+0000"
data["C5"] = "002"
data["D5"] = "03/04/2024"
data["E5"] = datetime.datetime(2024, 1, 15, 12, 0)
meta = wb.create_sheet("Metadata")
for row in [["Exported by", "Quorvel"], ["Connection", "Prod"], ["Object", "Opportunity"],
            ["Record count", "2"], ["Exported at (unix)", "1700000000"], ["SOQL", "SELECT Id FROM Opportunity"],
            [None, None], ["Field", "Salesforce type"], ["Id", "id"], ["CloseDate", "date"],
            ["LastModifiedDate", "datetime"]]:
    meta.append(row)
)py",
                     "export.xlsx");
    auto file = read_export_file(path.string(), DateLocale::Us);
    ASSERT_TRUE(file.ok()) << file.error().message;
    ASSERT_TRUE(file->metadata);
    EXPECT_EQ(file->metadata->object_name, "Opportunity");
    EXPECT_EQ(file->metadata->exported_at, 1700000000);
    EXPECT_EQ(file->columns, (std::vector<std::string>{"Id", "CloseDate", "LastModifiedDate"}));
    ASSERT_EQ(file->row_count, 2u);
    EXPECT_EQ(
        file->rows[0],
        json({{"Id", "001"}, {"CloseDate", "2024-01-15"}, {"LastModifiedDate", "2024-01-15T10:30:00Z"}}));
    EXPECT_EQ(
        file->rows[1],
        json({{"Id", "002"}, {"CloseDate", "2024-03-04"}, {"LastModifiedDate", "2024-01-15T12:00:00Z"}}));
}

TEST_F(OpenpyxlTest, ReadsAWorkbookWhoseOnlySheetIsMetadata) {
    auto path = make(R"py(
ws = wb.active
ws.title = "Metadata"
ws.append(["Connection", "Prod"])
ws.append(["Object", "Account"])
)py",
                     "meta_only.xlsx");
    auto file = read_export_file(path.string(), DateLocale::Iso);
    ASSERT_TRUE(file.ok()) << file.error().message;
    ASSERT_TRUE(file->metadata);
    EXPECT_EQ(file->metadata->object_name, "Account");
    EXPECT_EQ(file->columns, (std::vector<std::string>{"Connection", "Prod"}));
    ASSERT_EQ(file->row_count, 1u);
    EXPECT_EQ(file->rows[0], json({{"Connection", "Object"}, {"Prod", "Account"}}));
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

std::string text_row(int r, const std::vector<std::string>& texts) {
    std::vector<std::string> cells;
    for (const auto& text : texts)
        cells.push_back(" t=\"inlineStr\"><is><t>" + testing::xml_escape(text) + "</t></is>");
    return dated_row(r, cells);
}

TEST(XlsxImportTest, WithoutADataSheetTheSheetWithTheExportedColumnsIsRead) {
    TempDir dir;
    const std::string meta = metadata_rows(
        {{"Object", "Account"}, {"Field", "Salesforce type"}, {"Id", "id"}, {"Name", "string"}});
    const std::string records = text_row(1, {"Id", "Name", "Extra"}) + text_row(2, {"001A", "Acme", "x"});
    XlsxFixture in_front;
    in_front.sheet("Notes", text_row(1, {"Name", "Note"}) + text_row(2, {"Acme", "call back"}))
        .sheet("Accounts", records)
        .sheet("Metadata", meta);
    auto file = read_book(in_front, dir, "front.xlsx");
    ASSERT_TRUE(file.ok()) << file.error().message;
    EXPECT_EQ(file->columns, (std::vector<std::string>{"Id", "Name", "Extra"}));
    EXPECT_EQ(file->notes,
              (std::vector<std::string>{
                  "Only the sheet \"Accounts\" (Account) is compared; the sheet Notes is not."}));
    expect_same_answers(dir / "front.xlsx", "in front");

    // The one sheet beside the export's own is the data, wherever it stands.
    XlsxFixture behind;
    behind.sheet("Metadata", meta).sheet("Accounts", records);
    auto last = read_book(behind, dir, "behind.xlsx");
    ASSERT_TRUE(last.ok()) << last.error().message;
    EXPECT_EQ(last->columns, (std::vector<std::string>{"Id", "Name", "Extra"}));
    EXPECT_TRUE(last->notes.empty());

    XlsxFixture none;
    none.sheet("Notes", text_row(1, {"Name", "Note"}))
        .sheet("Other", text_row(1, {"Id"}))
        .sheet("Metadata", meta);
    auto no_match = read_book(none, dir, "none.xlsx");
    ASSERT_FALSE(no_match.ok());
    EXPECT_EQ(no_match.error().code, "VALIDATION_ERROR");
    EXPECT_EQ(
        no_match.error().message,
        "No sheet of this workbook has the exported columns (Id, Name); its sheets are Notes, Other. Name "
        "the sheet that holds the records \"Data\".");

    XlsxFixture two;
    two.sheet("Accounts", records).sheet("Copy", records).sheet("Metadata", meta);
    auto several = read_book(two, dir, "two.xlsx");
    ASSERT_FALSE(several.ok());
    EXPECT_EQ(several.error().message,
              "Several sheets of this workbook have the exported columns: Accounts, Copy. Name the one to "
              "compare \"Data\".");
    auto text = read_export_file_text((dir / "two.xlsx").string(), DateLocale::Iso);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().message, several.error().message);
}

TEST(XlsxImportTest, MarksPercentCellsAndFormulasSavedWithoutTheirValue) {
    TempDir dir;
    XlsxFixture fixture;
    // Style 1 is the built-in 0%, style 2 a custom percentage, style 3 a quoted "%" that is no percentage.
    fixture.styles({0, 9, 164, 165}, {{164, "0.00%"}, {165, "0\" %\""}})
        .sheet("Data",
               text_row(1, {"A", "B", "C", "D", "E"}) +
                   dated_row(2, {" s=\"1\"><v>0.15</v>", " s=\"2\"><v>0.125</v>", " s=\"3\"><v>15</v>",
                                 "><f>1+2</f><v></v>", " t=\"str\"><f>\"\"</f><v></v>"}));
    auto file = read_book(fixture, dir, "marks.xlsx");
    ASSERT_TRUE(file.ok()) << file.error().message;
    ASSERT_EQ(file->row_count, 1u);
    // The formula is never an empty cell; the text formula's empty value is its value.
    EXPECT_EQ(file->rows[0], json({{"A", 0.15}, {"B", 0.125}, {"C", 15.0}, {"D", "=1+2"}, {"E", nullptr}}));
    using Marked = std::vector<std::pair<std::uint64_t, std::uint8_t>>;
    // The quoted " %" is text the number is shown with, which a text field reads.
    EXPECT_EQ(file->marked_cells, (Marked{{serial_cell_key(0, 0), cell_mark::kPercentFormat},
                                          {serial_cell_key(0, 1), cell_mark::kPercentFormat},
                                          {serial_cell_key(0, 2), cell_mark::kShownText},
                                          {serial_cell_key(0, 3), cell_mark::kFormulaWithoutValue}}));
    using Shown = std::vector<std::pair<std::uint64_t, std::string>>;
    EXPECT_EQ(file->shown_texts, (Shown{{serial_cell_key(0, 2), "15 %"}}));
    expect_same_answers(dir / "marks.xlsx", "marks");
}

}  // namespace
}  // namespace quorvel
