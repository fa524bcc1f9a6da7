// Exports of records read in place from a parsed request give the same bytes as exports of the same
// records held as a tree: CSV files byte for byte, workbooks sheet by sheet.
#include "core/json_arguments.h"
#include "export/query_export.h"
#include "import/imported_file.h"
#include "import/zip_archive.h"
#include "openpyxl_probe.h"
#include "support/temp_dir.h"
#include "sync/field_rules.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quorvel {
namespace {

using OJson = nlohmann::ordered_json;

// Quotes, line breaks, non-ASCII text, nulls, absent members, numbers of every kind, booleans, nested
// records with and without a text "Name", arrays, a repeated export column and a record that is no object.
constexpr const char* kRecords = R"({"records":[
    {"Id":"001","Name":"Acme, \"Ltd\"","Note":"line one\nline two\r\nthree","City":"Zürich 東京 🚀",
     "Amount":12.0,"Count":3,"Neg":-7,"Big":1e20,"Half":0.5,"Huge":18446744073709551615,"Tiny":1.5e-7,
     "Flag":true,"Off":false,"Empty":"","Nothing":null,
     "Owner":{"attributes":{"type":"User"},"Name":"Ann"},"Parent":{"Id":"9","Name":5},"Tags":[1,"a",null]},
    {"Id":"002","Name":null,"Count":0,"Flag":false},
    7,
    {"Name":"tab\there_x000D_","Amount":-0.0,"Owner":{"Id":"x"},"Tags":[],"Note":" <a&b>\u0001\u001f\r",
     "Big":1e16,"Half":0.1,"Tiny":123456789.125,"Count":-9007199254740993,"City":"\n"}
]})";

const std::vector<std::string> kColumns = {"Id",      "Name",  "Note",   "City", "Amount", "Count",  "Neg",
                                           "Big",     "Half",  "Huge",   "Tiny", "Flag",   "Off",    "Empty",
                                           "Nothing", "Owner", "Parent", "Tags", "Name",   "Missing"};

using testing::read_file;

class DocumentExportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        parsed = parse_command_document(std::string(kRecords));
        ASSERT_TRUE(parsed.document);
        tree = OJson::parse(kRecords)["records"];
        metadata.connection_name = "Prod";
        metadata.object_name = "Account";
        metadata.record_count = 4;
        metadata.exported_at = 1700000000;
    }
    simdjson::dom::array document_records() const {
        return parsed.document->member("records")->get_array().value_unsafe();
    }

    testing::TempDir dir;
    ParsedArguments parsed;
    OJson tree;
    ExportMetadata metadata;
};

TEST_F(DocumentExportTest, CsvFilesAreTheSameBytes) {
    const auto from_tree = dir / "tree.csv", from_document = dir / "document.csv";
    ASSERT_TRUE(write_csv_export(from_tree.string(), kColumns, tree, metadata).ok());
    ASSERT_TRUE(write_csv_export(from_document.string(), kColumns, document_records(), metadata).ok());
    const std::string bytes = read_file(from_tree);
    EXPECT_NE(bytes.find("\"Acme, \"\"Ltd\"\"\""), std::string::npos);
    EXPECT_NE(bytes.find(",1e20,0.5,18446744073709551615,"), std::string::npos);
    EXPECT_EQ(read_file(from_document), bytes);
    EXPECT_EQ(read_file(from_document.string() + ".meta.json"), read_file(from_tree.string() + ".meta.json"));
}

TEST_F(DocumentExportTest, OneColumnAndNoColumnFilesAreTheSameBytes) {
    // clang-format off
    const std::vector<std::vector<std::string>> cases = {
        {"Empty"}, {"Nothing"}, {"Name"}, {}, {"Tags", "Tags"}, {"Missing", "Missing"},
    };
    // clang-format on
    int n = 0;
    for (const auto& columns : cases) {
        const auto from_tree = dir / ("tree" + std::to_string(n) + ".csv");
        const auto from_document = dir / ("document" + std::to_string(n++) + ".csv");
        ASSERT_TRUE(write_csv_export(from_tree.string(), columns, tree, metadata).ok());
        ASSERT_TRUE(write_csv_export(from_document.string(), columns, document_records(), metadata).ok());
        EXPECT_EQ(read_file(from_document), read_file(from_tree)) << n;
    }
}

TEST_F(DocumentExportTest, WorkbookSheetsAreTheSameBytes) {
    const auto from_tree = dir / "tree.xlsx", from_document = dir / "document.xlsx";
    const std::map<std::string, std::vector<std::string>> picklists = {{"City", {"Zürich", "Bern"}}};
    ASSERT_TRUE(write_xlsx_export(from_tree.string(), kColumns, tree, metadata, picklists).ok());
    ASSERT_TRUE(
        write_xlsx_export(from_document.string(), kColumns, document_records(), metadata, picklists).ok());
    auto ours = ZipArchive::open_file(from_document);
    auto theirs = ZipArchive::open_file(from_tree);
    ASSERT_TRUE(ours.ok() && theirs.ok());
    for (const char* entry :
         {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml", "xl/sharedStrings.xml"}) {
        auto a = (*ours)->read_entry(entry, 1 << 24);
        auto b = (*theirs)->read_entry(entry, 1 << 24);
        ASSERT_EQ(a.ok(), b.ok()) << entry;
        if (a.ok()) {
            EXPECT_EQ(*a, *b) << entry;
        }
    }
}

// A workbook reads back as the records hold their values, through this app's reader and through openpyxl:
// an integer of more digits than a number cell keeps comes back digit for digit from a text cell, and a
// text keeps its line ends and any run that looks like Office's _xHHHH_ escape of a character.
TEST_F(DocumentExportTest, WorkbookValuesReadBackAsTheRecordsHoldThem) {
    constexpr const char* kValues = R"({"records":[{"Id":"001",
        "Big":123456789012345678,"Neg":-1234567890123456,"Max":18446744073709551615,
        "Fifteen":123456789012345,"Round":1000000000000000000,"Float":0.30000000000000004,
        "Note":"CRLF\r\nline\rend\n","Escaped":"lit_x000D_, _x005F_, _X000D_, _x00d_ and _x00Gd_",
        "Control":"a\u0001b_x0001_"}]})";
    const std::vector<std::string> columns = {"Id",    "Big",   "Neg",  "Max",     "Fifteen",
                                              "Round", "Float", "Note", "Escaped", "Control"};
    ParsedArguments values = parse_command_document(std::string(kValues));
    ASSERT_TRUE(values.document);
    const OJson held = OJson::parse(kValues)["records"];
    const OJson& record = held[0];

    for (bool from_tree : {true, false}) {
        SCOPED_TRACE(from_tree ? "from a tree" : "from a parsed request");
        const auto path = dir / (from_tree ? "tree_values.xlsx" : "document_values.xlsx");
        const Status written =
            from_tree ? write_xlsx_export(path.string(), columns, held, metadata, {})
                      : write_xlsx_export(path.string(), columns,
                                          values.document->member("records")->get_array().value_unsafe(),
                                          metadata, {});
        ASSERT_TRUE(written.ok()) << written.error().message;

        auto file = read_export_file(path.string(), DateLocale::Iso);
        ASSERT_TRUE(file.ok()) << file.error().message;
        ASSERT_EQ(file->row_count, 1u);
        const nlohmann::json& row = file->rows[0];
        EXPECT_EQ(row["Big"], "123456789012345678");
        EXPECT_EQ(row["Neg"], "-1234567890123456");
        EXPECT_EQ(row["Max"], "18446744073709551615");
        EXPECT_EQ(row["Fifteen"], 123456789012345.0);
        EXPECT_EQ(row["Round"], 1e18);
        for (const char* text : {"Note", "Escaped", "Control"})
            EXPECT_EQ(row[text], record[text].get<std::string>()) << text;
        // And the review finds nothing changed.
        for (const char* number : {"Big", "Neg", "Max", "Fifteen", "Round", "Float"}) {
            const nlohmann::json org =
                normalize_field_value(nlohmann::json::parse(record[number].dump()), "double");
            EXPECT_TRUE(values_equal(normalize_field_value(row[number], "double"), org)) << number;
        }
        EXPECT_EQ(normalize_field_value(row["Big"], "double"), std::uint64_t{123456789012345678});

        // openpyxl gives inline texts as written, _xHHHH_ runs included, so it checks the numbers only.
        if (!testing::openpyxl_available()) continue;
        auto probe = testing::probe_workbook(path);
        ASSERT_TRUE(probe);
        const nlohmann::json& cells = (*probe)["sheets"][0]["cells"];
        EXPECT_EQ(cells["B2"][0], "s");
        EXPECT_EQ(cells["B2"][1], "123456789012345678");
        EXPECT_EQ(cells["D2"][1], "18446744073709551615");
        EXPECT_EQ(cells["E2"][0], "n");
        EXPECT_EQ(cells["E2"][1], 123456789012345);
    }
}

// A text too long for a cell names its field and its record (or row) and offers CSV, and leaves no file.
TEST_F(DocumentExportTest, ATextTooLongForACellNamesItsFieldAndRecord) {
    const std::string long_text(32768, 'x'), long_accents(40000, 'a');
    std::string accents;
    for (int i = 0; i < 32767; ++i)
        accents += "é";  // characters, not bytes, count: these fit
    const OJson held = OJson::array({
        {{"Id", "001"}, {"Note", accents}},
        {{"Id", "002"}, {"Note", "short"}, {"Name", long_text}},
        {{"Name", "no id"}},
    });
    const std::vector<std::string> columns = {"Id", "Name", "Note"};
    struct Case {
        OJson records;
        std::string message;
    };
    const std::string advice =
        " characters, more than the 32,767 a workbook cell can hold. Export as CSV instead, which keeps the "
        "whole text.";
    const Case cases[] = {
        {held, "xlsx write failed: Name of record 002 (row 3) holds 32,768" + advice},
        {OJson::array({held[0], OJson{{"Id", 7}, {"Note", long_accents}}}),
         "xlsx write failed: Note in row 3 holds 40,000" + advice},
        // Each underscore written escaped counts the seven characters of its escape.
        {OJson::array({OJson{{"Name", std::string(32760, 'y') + "_x0041_"}}}),
         "xlsx write failed: Name in row 2 holds 32,773" + advice},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string text = OJson{{"records", c.records}}.dump();
        ParsedArguments document = parse_command_document(std::string(text));
        ASSERT_TRUE(document.document);
        for (bool from_tree : {true, false}) {
            SCOPED_TRACE(std::to_string(n) + (from_tree ? " from a tree" : " from a parsed request"));
            const auto path = dir / ("long" + std::to_string(n) + ".xlsx");
            const Status written =
                from_tree
                    ? write_xlsx_export(path.string(), columns, c.records, metadata, {})
                    : write_xlsx_export(path.string(), columns,
                                        document.document->member("records")->get_array().value_unsafe(),
                                        metadata, {});
            ASSERT_FALSE(written.ok());
            EXPECT_EQ(written.error().code, codes::kIo);
            EXPECT_EQ(written.error().message, c.message);
            EXPECT_FALSE(std::filesystem::exists(path));
        }
        ++n;
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace quorvel
