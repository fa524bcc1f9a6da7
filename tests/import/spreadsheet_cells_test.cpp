// What the readers hand on beside a cell's value, so a spreadsheet program's doing is told from the user's:
// error values, merged areas, numbers shown by their format, a CSV file's dialect and decimal mark.
#include "import/cell.h"
#include "import/csv_reader.h"
#include "import/decimal_marks.h"
#include "import/imported_file.h"
#include "import/xlsx/styles.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "xlsx_fixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace quorvel {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::write_file;
using Marked = std::vector<std::pair<std::uint64_t, std::uint8_t>>;

std::filesystem::path data_file(const char* name) {
    return testing::test_data_dir() / "spreadsheet_files" / name;
}

TEST(ErrorValueTest, TheErrorsSpreadsheetsShowAreKnownInEitherForm) {
    struct Case {
        const char* text;
        std::optional<CellErrorKind> kind;
    };
    const Case cases[] = {
        {"#N/A", CellErrorKind::NA},
        {" #DIV/0! ", CellErrorKind::Div0},
        {"#VALUE!", CellErrorKind::Value},
        {"#REF!", CellErrorKind::Ref},
        {"#NAME?", CellErrorKind::Name},
        {"#NUM!", CellErrorKind::Num},
        {"#NULL!", CellErrorKind::Null},
        {"#SPILL!", CellErrorKind::Spill},
        {"#CALC!", CellErrorKind::Calc},
        {"<error: NA>", CellErrorKind::NA},
        {"<error: Spill>", CellErrorKind::Spill},
        // Texts that only look like one.
        {"#N/A text", std::nullopt},
        {"N/A", std::nullopt},
        {"#n/a", std::nullopt},
        {"#1 customer", std::nullopt},
        {"", std::nullopt},
        {"<error: Oops>", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_value_of_text(c.text), c.kind) << c.text;
        EXPECT_EQ(text_value_marks(c.text), c.kind ? cell_mark::kErrorValue : 0) << c.text;
    }
    EXPECT_STREQ(cell_error_text(CellErrorKind::Div0), "#DIV/0!");
    EXPECT_EQ(general_number_text(14155550199.0), "14155550199");
    EXPECT_EQ(general_number_text(12.5), "12.5");
}

TEST(ErrorValueTest, ErrorTextsOfACsvFileAreLeftToTheReview) {
    TempDir dir;
    write_file(dir / "errors.csv", "Id,City,Note\n1,#N/A,fine\n2,Boston,#VALUE!\n3,#N/A text,\n");
    auto file = read_export_file((dir / "errors.csv").string(), DateLocale::Iso);
    ASSERT_TRUE(file.ok()) << file.error().message;
    // Every cell of a CSV file is a text: the review tells an error's text from a value, once.
    EXPECT_TRUE(file->marked_cells.empty());
    // The values themselves stay as written.
    EXPECT_EQ(file->rows[0]["City"], "#N/A");
}

TEST(ErrorValueTest, AWorkbooksErrorCellsAndErrorTextsAreMarked) {
    TempDir dir;
    testing::XlsxFixture fixture;
    fixture.sheet("Data",
                  "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Id</t></is></c>"
                  "<c r=\"B1\" t=\"inlineStr\"><is><t>City</t></is></c></row>"
                  "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>1</t></is></c>"
                  "<c r=\"B2\" t=\"inlineStr\"><is><t>#N/A</t></is></c></row>"
                  "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>2</t></is></c>"
                  "<c r=\"B3\" t=\"e\"><f>A1+</f><v>#SPILL!</v></c></row>"
                  "<row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is><t>3</t></is></c>"
                  "<c r=\"B4\" t=\"e\"><v>#FIELD!</v></c></row>");
    fixture.write(dir / "errors.xlsx");
    auto file = read_export_file((dir / "errors.xlsx").string(), DateLocale::Iso);
    ASSERT_TRUE(file.ok()) << file.error().message;
    // A text typed as #N/A, a known error cell, and one of an error kind this reader does not know.
    EXPECT_EQ(file->marked_cells, (Marked{{serial_cell_key(0, 1), cell_mark::kErrorValue},
                                          {serial_cell_key(1, 1), cell_mark::kErrorValue},
                                          {serial_cell_key(2, 1), cell_mark::kErrorValue}}));
    EXPECT_EQ(file->rows[1]["City"], "<error: Spill>");
    EXPECT_EQ(file->rows[2]["City"], "#FIELD!");
}

TEST(NumberFormatTest, FormatsOfDigitsShowWholeNumbersAsTheCellDoes) {
    struct Case {
        const char* code;
        std::int64_t value;
        const char* shown;  // "" when the format shows the bare digits
    };
    const Case cases[] = {
        {"000000", 123, "000123"},
        {"[$-409]000", 7, "007"},
        {"00000-0000", 123456789, "12345-6789"},
        {"000-00-0000", 12345678, "012-34-5678"},
        {"\"ID-\"0000", 42, "ID-0042"},
        {"000", 12345, "12345"},
        {"000000", -5, "-000005"},
        {"000000;[Red]-000000", 42, "000042"},
        {"0", 5, ""},
        {"#", 5, ""},
        {"General", 5, ""},
        {"#,##0", 5, ""},
        {"0.00", 5, ""},
        {"@", 5, ""},
        {"[<=9999999]###-####;(###) ###-####", 5550199, ""},
        {"0.0E+00", 5, ""},
    };
    for (const Case& c : cases) {
        const std::string pattern = xlsx::digit_pattern_of_code(c.code);
        EXPECT_EQ(pattern.empty() ? "" : xlsx::shown_whole_number(pattern, c.value), c.shown) << c.code;
    }
}

TEST(DecimalMarkTest, ANumbersTextShowsItsMarkOnlyWhereItCannotGroup) {
    struct Case {
        const char* text;
        DecimalMark mark;
    };
    const Case cases[] = {
        {"12,5", DecimalMark::Comma},      {"1.234,56", DecimalMark::Comma},
        {"0,125", DecimalMark::Comma},     {"1.234.567", DecimalMark::Comma},
        {"1 234,5", DecimalMark::Comma},   {"-3,25%", DecimalMark::Comma},
        {"12.5", DecimalMark::Point},      {"1,234.5", DecimalMark::Point},
        {"1,234,567", DecimalMark::Point}, {"1234.567", DecimalMark::Point},
        {"1.5E+10", DecimalMark::Point},   {"12.345", DecimalMark::Either},
        {"1,000", DecimalMark::Either},    {"1000", DecimalMark::Either},
        {"v1.2", DecimalMark::Either},     {"1.2.3,4,5", DecimalMark::Either},
        {".5", DecimalMark::Either},       {"12,5%", DecimalMark::Comma},
        {"-0,25", DecimalMark::Comma},     {"1\u00A0234.5", DecimalMark::Point},
        {"7.25%", DecimalMark::Point},     {"12,345", DecimalMark::Either},
        {"1 234", DecimalMark::Either},    {"a.b", DecimalMark::Either},
        {"", DecimalMark::Either},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decimal_mark_shown(c.text), c.mark) << c.text;

    // A column takes what its own values show; one that shows nothing, what the file's number columns
    // show; with nothing anywhere, a file beside its sidecar keeps the export's point. A sidecar's text
    // column (the phone) is not looked at.
    const std::vector<std::string> columns = {"Revenue", "Score", "Phone"};
    auto marks_of = [&](const std::optional<ExportMetadata>& metadata) {
        DecimalMarkEvidence evidence(columns, metadata);
        evidence.add(0, "1.000");
        evidence.add(1, "2,5");
        evidence.add(2, "+1.415.555.0199");
        return evidence.marks(columns, metadata);
    };
    EXPECT_EQ(marks_of(std::nullopt),
              (std::vector<DecimalMark>{DecimalMark::Either, DecimalMark::Comma, DecimalMark::Comma}));
    ExportMetadata metadata;
    metadata.field_types = {{"Revenue", "currency"}, {"Score", "double"}, {"Phone", "phone"}};
    EXPECT_EQ(marks_of(metadata),
              (std::vector<DecimalMark>{DecimalMark::Comma, DecimalMark::Comma, DecimalMark::Comma}));
    DecimalMarkEvidence untold({"Revenue"}, metadata);
    untold.add(0, "12.345");
    EXPECT_EQ(untold.marks({"Revenue"}, metadata), std::vector<DecimalMark>{DecimalMark::Point});
    DecimalMarkEvidence unknown({"Revenue"}, std::nullopt);
    unknown.add(0, "12.345");
    EXPECT_EQ(unknown.marks({"Revenue"}, std::nullopt), std::vector<DecimalMark>{DecimalMark::Either});
}

std::vector<std::vector<std::string>> records_of(std::string_view text) {
    auto reader = CsvReader::from_memory(text);
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> fields;
    while (true) {
        auto more = reader->next_record(fields);
        EXPECT_TRUE(more.ok()) << more.error().message;
        if (!more.ok() || !*more) break;
        out.push_back(fields);
    }
    return out;
}

TEST(CsvDialectTest, LoneCarriageReturnsEndRecordsAndLineFeedsStayInTheirCells) {
    using Rows = std::vector<std::vector<std::string>>;
    EXPECT_EQ(records_of("a,b\r1,x\ny\r\"2\",\"p\nq\"\r"), (Rows{{"a", "b"}, {"1", "x\ny"}, {"2", "p\nq"}}));
    // Lines that end in CR LF keep ending there.
    EXPECT_EQ(records_of("a,b\r\n1,\"x\r\ny\"\r\n"), (Rows{{"a", "b"}, {"1", "x\r\ny"}}));
    // An error names the line by the file's own line ends.
    auto reader = CsvReader::from_memory("a,b\r1,2\r3\r");
    std::vector<std::string> fields;
    ASSERT_TRUE(reader->next_record(fields).ok());
    ASSERT_TRUE(reader->next_record(fields).ok());
    auto bad = reader->next_record(fields);
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().message.find("(line: 3,"), std::string::npos) << bad.error().message;
}

TEST(CsvDialectTest, ASepLineNamesTheSeparatorAndIsNoRecord) {
    using Rows = std::vector<std::vector<std::string>>;
    EXPECT_EQ(records_of("sep=;\r\na;b,c\r\n1;2,5\r\n"), (Rows{{"a", "b,c"}, {"1", "2,5"}}));
    EXPECT_EQ(records_of("\xEF\xBB\xBFsep=|\na|b\n"), (Rows{{"a", "b"}}));
    EXPECT_EQ(records_of("\"sep=\t\"\na\tb\n"), (Rows{{"a", "b"}}));
    EXPECT_EQ(records_of("sep=,"), Rows{});
    // Only a whole line of that shape is one.
    EXPECT_EQ(records_of("sep=,x\n1,2\n"), (Rows{{"sep=", "x"}, {"1", "2"}}));
    EXPECT_EQ(records_of("separator,b\n1,2\n"), (Rows{{"separator", "b"}, {"1", "2"}}));
}

TEST(MergedAreaTest, TheCellsAnAreaCoversAreMarkedWithTheArea) {
    for (const char* name : {"calc.xlsx", "openpyxl.xlsx", "xlsxwriter.xlsx"}) {
        SCOPED_TRACE(name);
        auto file = read_export_file(data_file(name).string(), DateLocale::Iso);
        ASSERT_TRUE(file.ok()) << file.error().message;
        ASSERT_EQ(file->merged_areas.size(), 1u);
        const MergedArea& area = file->merged_areas[0];
        EXPECT_EQ(area.name, "C2:C3");
        EXPECT_EQ(std::make_pair(area.first_row, area.last_row), std::make_pair(0ul, 1ul));
        EXPECT_EQ(std::make_pair(area.first_column, area.last_column), std::make_pair(2ul, 2ul));
        EXPECT_EQ(merged_area_at(*file, 1, 2), &area);
        EXPECT_EQ(merged_area_at(*file, 2, 2), nullptr);
        // C3 is covered; F2 and F3 show 000123 and 007; D4 and A6 hold error values.
        EXPECT_EQ(file->marked_cells, (Marked{{serial_cell_key(0, 5), cell_mark::kShownText},
                                              {serial_cell_key(1, 2), cell_mark::kMergedCover},
                                              {serial_cell_key(1, 5), cell_mark::kShownText},
                                              {serial_cell_key(2, 3), cell_mark::kErrorValue},
                                              {serial_cell_key(4, 0), cell_mark::kErrorValue}}));
        ASSERT_NE(shown_text_at(*file, 0, 5), nullptr);
        EXPECT_EQ(*shown_text_at(*file, 0, 5), "000123");
        ASSERT_NE(shown_text_at(*file, 1, 5), nullptr);
        EXPECT_EQ(*shown_text_at(*file, 1, 5), "007");
        // The number stays the cell's value.
        EXPECT_EQ(file->rows[0]["AccountNumber"], 123.0);
    }
}

TEST(CsvImportHeaderTest, AHeaderWithABlankBesideItKeepsItsColumnsType) {
    TempDir dir;
    write_file(dir / "dates.csv", "Id,CloseDate \n1,05.01.2024\n");
    write_file(
        dir / "dates.csv.meta.json",
        R"({"connection_name":"P","object_name":"Account","soql":"S","exported_at":1,"record_count":1,)"
        R"("field_types":{"CloseDate":"date"}})");
    auto file = read_export_file((dir / "dates.csv").string(), DateLocale::Iso);
    ASSERT_TRUE(file.ok()) << file.error().message;
    EXPECT_EQ(file->rows[0]["CloseDate "], "2024-01-05");
}

}  // namespace
}  // namespace quorvel
