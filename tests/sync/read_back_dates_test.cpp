// Dates and date-times of an edited file against the org's: a date-time agrees at the precision the file
// holds, a spreadsheet's date cells compare as dates with or without the export's metadata and in either
// date system, and a cell that names no date is an error of its row, never a cleared field.
#include "diff_fixture.h"
#include "export/zip_writer.h"
#include "support/temp_dir.h"
#include "sync/diff_rows.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace diff_testing;
using nlohmann::json;
using testing::TempDir;
using testing::write_file;

const std::string kBeta = "001000000000002AAA";
const std::string kGamma = "001000000000003AAA";

// A record whose date-time has milliseconds, as Salesforce keeps it.
json beta() {
    return {{"Id", kBeta},
            {"Name", "Beta"},
            {"CloseDate__c", "2024-02-01"},
            {"LastContact__c", "2024-03-01T08:30:17.250+0000"},
            {"Region__c", "EU"}};
}

// One cell of a dated sheet: a text, a plain number, or a number in the date (s=1) or date-time (s=2)
// format.
struct DatedCell {
    enum Kind { Text, Number, Date, DateTime } kind;
    std::string value;
};

// A workbook of one "Data" sheet (and a "Metadata" sheet typing `typed` when it is not empty), as a
// spreadsheet program saves a file it opened: dates in date cells.
void write_dated_book(const std::filesystem::path& path, const std::vector<std::vector<DatedCell>>& rows,
                      bool date1904, const std::vector<std::pair<std::string, std::string>>& typed = {}) {
    const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    auto sheet_xml = [&](const std::vector<std::vector<DatedCell>>& cells) {
        std::string xml = "<worksheet xmlns=\"" + ns + "\"><sheetData>";
        for (size_t r = 0; r < cells.size(); ++r) {
            xml += "<row r=\"" + std::to_string(r + 1) + "\">";
            for (size_t c = 0; c < cells[r].size(); ++c) {
                const DatedCell& cell = cells[r][c];
                const std::string ref = std::string(1, static_cast<char>('A' + c)) + std::to_string(r + 1);
                if (cell.kind == DatedCell::Text)
                    xml += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + cell.value + "</t></is></c>";
                else
                    xml += "<c r=\"" + ref + "\"" +
                           (cell.kind == DatedCell::Date       ? " s=\"1\""
                            : cell.kind == DatedCell::DateTime ? " s=\"2\""
                                                               : "") +
                           "><v>" + cell.value + "</v></c>";
            }
            xml += "</row>";
        }
        return xml + "</sheetData></worksheet>";
    };
    std::string workbook = "<workbook xmlns=\"" + ns + "\" xmlns:r=\"" + rel + "\">";
    if (date1904) workbook += "<workbookPr date1904=\"1\"/>";
    workbook += "<sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>";
    if (!typed.empty()) workbook += "<sheet name=\"Metadata\" sheetId=\"2\" r:id=\"rId2\"/>";
    workbook += "</sheets></workbook>";
    std::string rels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" +
        rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + rel +
        "/worksheet\" Target=\"worksheets/sheet2.xml\"/><Relationship Id=\"rId3\" Type=\"" + rel +
        "/styles\" Target=\"styles.xml\"/></Relationships>";
    std::vector<std::vector<DatedCell>> metadata = {
        {{DatedCell::Text, "Field"}, {DatedCell::Text, "Salesforce type"}}};
    for (const auto& [name, type] : typed)
        metadata.push_back({{DatedCell::Text, name}, {DatedCell::Text, type}});

    ZipWriter zip;
    ASSERT_FALSE(zip.open(path));
    ASSERT_FALSE(zip.add("[Content_Types].xml",
                         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"));
    ASSERT_FALSE(
        zip.add("_rels/.rels",
                "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                "<Relationship Id=\"rId1\" Type=\"" +
                    rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"));
    ASSERT_FALSE(zip.add("xl/workbook.xml", workbook));
    ASSERT_FALSE(zip.add("xl/_rels/workbook.xml.rels", rels));
    ASSERT_FALSE(zip.add("xl/styles.xml", "<styleSheet xmlns=\"" + ns +
                                              "\"><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\" "
                                              "applyNumberFormat=\"1\"/><xf numFmtId=\"22\" "
                                              "applyNumberFormat=\"1\"/></cellXfs></styleSheet>"));
    ASSERT_FALSE(zip.add("xl/worksheets/sheet1.xml", sheet_xml(rows)));
    if (!typed.empty()) {
        ASSERT_FALSE(zip.add("xl/worksheets/sheet2.xml", sheet_xml(metadata)));
    }
    ASSERT_FALSE(zip.finish());
}

class ReadBackDatesTest : public DiffEngineTest {
  protected:
    void SetUp() override {
        DiffEngineTest::SetUp();
        table_.put(beta());
        table_.put({{"Id", kGamma}, {"Name", "Gamma"}, {"CloseDate__c", "2024-01-31"}, {"Region__c", "EU"}});
    }

    // The review of the file at `path`, read as the sync command reads it.
    Result<DiffResult> diff_file(const std::filesystem::path& path) {
        auto rows = read_diff_rows(path.string(), DateLocale::Iso);
        if (!rows.ok()) return rows.error();
        return diff_against_salesforce(env_, db_, id_, "Account", **rows);
    }
};

TEST_F(ReadBackDatesTest, ADateTimeWithoutAFractionAgreesWithTheOrgsMilliseconds) {
    struct Case {
        const char* sheet;
        RowStatus status;
        const char* new_value = nullptr;
    };
    // clang-format off
    const Case cases[] = {
        {"2024-03-01T08:30:17Z", RowStatus::Unchanged},
        {"2024-03-01T08:30:17.250+0000", RowStatus::Unchanged},
        {"2024-03-01 08:30:17", RowStatus::Unchanged},
        // Another second, or other milliseconds, is an edit, and it is sent as the user wrote it.
        {"2024-03-01T08:30:18Z", RowStatus::Modified, "2024-03-01T08:30:18Z"},
        {"2024-03-01T08:30:16Z", RowStatus::Modified, "2024-03-01T08:30:16Z"},
        {"2024-03-01T08:30:17.750+0000", RowStatus::Modified, "2024-03-01T08:30:17.750Z"},
    };
    // clang-format on
    TempDir dir;
    write_file(dir / "edited.csv.meta.json",
               R"({"connection_name": "Prod", "object_name": "Account", "soql": "SELECT Id FROM Account",
                   "exported_at": 1700000000, "record_count": 1, "field_types": {"LastContact__c": "datetime"}})");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet);
        write_file(dir / "edited.csv", "Id,LastContact__c\n" + kBeta + "," + c.sheet + "\n");
        auto result = diff_file(dir / "edited.csv");
        ASSERT_TRUE(result.ok()) << result.error().message;
        const DiffRow& row = result->rows.at(0);
        EXPECT_EQ(row.status, c.status);
        if (c.new_value) {
            ASSERT_EQ(row.changes.size(), 1u);
            EXPECT_EQ(row.changes[0].old_value, "2024-03-01T08:30:17.250Z");
            EXPECT_EQ(row.changes[0].new_value, c.new_value);
        }
    }

    // Against a base snapshot the sheet agrees with the base at its precision too: Salesforce's own
    // change is incoming, not a conflict.
    BaseSnapshot base = {{kBeta, {{"LastContact__c", "2024-03-01T08:30:17.250+0000"}}}};
    json moved = beta();
    moved["LastContact__c"] = "2024-03-01T09:00:00.000+0000";
    table_.put(moved);
    DiffRow row = one_row(
        file_of({"Id", "LastContact__c"}, {{{"Id", kBeta}, {"LastContact__c", "2024-03-01T08:30:17Z"}}}),
        &base);
    EXPECT_EQ(row.status, RowStatus::Unchanged);
    ASSERT_EQ(row.incoming.size(), 1u);
    EXPECT_EQ(row.incoming[0].new_value, "2024-03-01T09:00:00Z");
    EXPECT_TRUE(row.conflicts.empty());
}

TEST_F(ReadBackDatesTest, AResavedExportsDateCellsCompareAsDatesInEitherDateSystem) {
    TempDir dir;
    for (bool date1904 : {false, true}) {
        SCOPED_TRACE(date1904 ? "1904" : "1900");
        // Serials of 2024-01-31, 2024-01-15 10:30, 2024-02-01 and 2024-03-01 08:30:17.250.
        const double shift = date1904 ? 1462 : 0;
        auto serial = [shift](double value) {
            char text[64];
            std::snprintf(text, sizeof text, "%.17g", value - shift);
            return std::string(text);
        };
        const auto path = dir / (date1904 ? "mac.xlsx" : "pc.xlsx");
        write_dated_book(path,
                         {{{DatedCell::Text, "Id"},
                           {DatedCell::Text, "Name"},
                           {DatedCell::Text, "CloseDate__c"},
                           {DatedCell::Text, "LastContact__c"}},
                          {{DatedCell::Text, kAcme},
                           {DatedCell::Text, "Acme"},
                           {DatedCell::Date, serial(45322)},
                           {DatedCell::DateTime, serial(45306.4375)}},
                          {{DatedCell::Text, kBeta},
                           {DatedCell::Text, "Beta"},
                           {DatedCell::Date, serial(45323)},
                           {DatedCell::DateTime, serial(45352.35436631944)}},
                          // Edited: a day later, and a time one second later.
                          {{DatedCell::Text, kGamma},
                           {DatedCell::Text, "Gamma"},
                           {DatedCell::Date, serial(45323)},
                           {DatedCell::DateTime, serial(45352.35437500000)}}},
                         date1904);
        auto result = diff_file(path);
        ASSERT_TRUE(result.ok()) << result.error().message;
        ASSERT_EQ(result->rows.size(), 3u);
        EXPECT_EQ(result->rows[0].status, RowStatus::Unchanged);
        EXPECT_EQ(result->rows[1].status, RowStatus::Unchanged);
        const DiffRow& edited = result->rows[2];
        EXPECT_EQ(edited.status, RowStatus::Modified);
        ASSERT_EQ(edited.changes.size(), 2u);
        EXPECT_EQ(edited.changes[0].new_value, "2024-02-01");
        EXPECT_EQ(edited.changes[1].new_value, "2024-03-01T08:30:18Z");
        EXPECT_EQ(result->unchanged_count, 2u);
        EXPECT_EQ(result->modified_count, 1u);

        // The same workbook with a Metadata sheet typing the columns reads the same.
        const auto typed = dir / (date1904 ? "mac_typed.xlsx" : "pc_typed.xlsx");
        write_dated_book(typed,
                         {{{DatedCell::Text, "Id"},
                           {DatedCell::Text, "CloseDate__c"},
                           {DatedCell::Text, "LastContact__c"}},
                          {{DatedCell::Text, kAcme},
                           {DatedCell::Date, serial(45322)},
                           {DatedCell::DateTime, serial(45306.4375)}}},
                         date1904, {{"CloseDate__c", "date"}, {"LastContact__c", "datetime"}});
        auto typed_result = diff_file(typed);
        ASSERT_TRUE(typed_result.ok()) << typed_result.error().message;
        EXPECT_EQ(typed_result->rows.at(0).status, RowStatus::Unchanged);
    }
}

TEST_F(ReadBackDatesTest, ACellThatNamesNoDateIsARowErrorNeverACleared) {
    TempDir dir;
    struct Case {
        DatedCell cell;
        bool typed;  // with a Metadata sheet typing the column
        const char* error;
    };
    // clang-format off
    const Case cases[] = {
        {{DatedCell::DateTime, "0.5"}, false, R"(Last Contact: cannot read `"0.5"` as a datetime value)"},
        {{DatedCell::DateTime, "0.5"}, true, "Last Contact: cannot read `0.5` as a datetime value"},
        {{DatedCell::DateTime, "150001"}, false, R"(Last Contact: cannot read `"150001"` as a datetime value)"},
        {{DatedCell::Number, "150000.5"}, true, "Last Contact: cannot read `150000.5` as a datetime value"},
        {{DatedCell::Number, "0"}, true, "Last Contact: cannot read `0.0` as a datetime value"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell.value + (c.typed ? " typed" : ""));
        const auto path = dir / "far.xlsx";
        std::filesystem::remove(path);
        write_dated_book(
            path,
            {{{DatedCell::Text, "Id"}, {DatedCell::Text, "LastContact__c"}},
             {{DatedCell::Text, kAcme}, c.cell}},
            false,
            c.typed ? std::vector<std::pair<std::string, std::string>>{{"LastContact__c", "datetime"}}
                    : std::vector<std::pair<std::string, std::string>>{});
        auto result = diff_file(path);
        ASSERT_TRUE(result.ok()) << result.error().message;
        const DiffRow& row = result->rows.at(0);
        EXPECT_EQ(row.status, RowStatus::Error);
        EXPECT_EQ(row.error.value_or(""), c.error);
        EXPECT_TRUE(row.changes.empty());
    }

    // A date column's number outside the date range, likewise.
    const auto path = dir / "far_date.xlsx";
    write_dated_book(path,
                     {{{DatedCell::Text, "Id"}, {DatedCell::Text, "CloseDate__c"}},
                      {{DatedCell::Text, kAcme}, {DatedCell::Date, "150001"}}},
                     false, {{"CloseDate__c", "date"}});
    auto result = diff_file(path);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->rows.at(0).status, RowStatus::Error);
    EXPECT_EQ(result->rows.at(0).error.value_or(""), "Close Date: cannot read `150001.0` as a date value");
}

TEST_F(ReadBackDatesTest, ANumberTypedAsTextIsNoSerial) {
    TempDir dir;
    // In a CSV file a date column's "45322" is what the user typed, not a date, and no date at all: the
    // org would refuse it, so it is an error of its row.
    const std::string not_a_date = R"(Close Date: cannot read `"45322"` as a date value)";
    write_file(dir / "typed.csv", "Id,CloseDate__c\n" + kAcme + ",45322\n");
    auto csv = diff_file(dir / "typed.csv");
    ASSERT_TRUE(csv.ok()) << csv.error().message;
    EXPECT_EQ(csv->rows.at(0).status, RowStatus::Error);
    EXPECT_EQ(csv->rows[0].error.value_or(""), not_a_date);
    // So is a text cell of a workbook: only a date-formatted cell holds a serial. A plain number cell in
    // a date-time field does not read as one either.
    write_dated_book(
        dir / "typed.xlsx",
        {{{DatedCell::Text, "Id"}, {DatedCell::Text, "CloseDate__c"}, {DatedCell::Text, "LastContact__c"}},
         {{DatedCell::Text, kAcme}, {DatedCell::Text, "45322"}, {DatedCell::Text, "2024-01-15T10:30:00Z"}},
         {{DatedCell::Text, kGamma}, {DatedCell::Text, ""}, {DatedCell::Number, "45306.4375"}}},
        false);
    auto book = diff_file(dir / "typed.xlsx");
    ASSERT_TRUE(book.ok()) << book.error().message;
    ASSERT_EQ(book->rows.size(), 2u);
    EXPECT_EQ(book->rows[0].error.value_or(""), not_a_date);
    EXPECT_EQ(book->rows[1].status, RowStatus::Error);
    EXPECT_EQ(book->rows[1].error.value_or(""), "Last Contact: cannot read `45306.4375` as a datetime value");
}

TEST_F(ReadBackDatesTest, ARepeatedColumnNameReadsTheSerialOfTheColumnItsMemberHolds) {
    // The member holds the right-hand column: a date cell on the left does not make its text a serial,
    // and as a text "45322" is no date.
    ImportedFile file =
        file_of({"Id", "CloseDate__c", "CloseDate__c"},
                {{{"Id", kAcme}, {"CloseDate__c", "45322"}}, {{"Id", kGamma}, {"CloseDate__c", "45322"}}});
    file.format = "xlsx";
    file.serial_cells = {serial_cell_key(0, 1), serial_cell_key(1, 2)};
    auto result = diff(file);
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_EQ(result->rows.size(), 2u);
    EXPECT_EQ(result->rows[0].status, RowStatus::Error);
    EXPECT_EQ(result->rows[1].status, RowStatus::Unchanged);
}

}  // namespace
}  // namespace quorvel
