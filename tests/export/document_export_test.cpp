// Exports of records read in place from a parsed request give the same bytes as exports of the same
// records held as a tree: CSV files byte for byte, workbooks sheet by sheet.
#include "core/json_arguments.h"
#include "export/query_export.h"
#include "import/zip_archive.h"
#include "support/temp_dir.h"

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
    {"Name":"tab\there","Amount":-0.0,"Owner":{"Id":"x"},"Tags":[],"Note":" <a&b>\u0001\u001f\r",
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

}  // namespace
}  // namespace quorvel
