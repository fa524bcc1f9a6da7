// Excel 97-2003 workbooks through libfreexl, and which reader an extension picks: the exact names first,
// then, for a name that says nothing (a mis-cased one), the xls reader and then the xlsx reader.
#include "import/spreadsheet.h"
#include "support/temp_dir.h"
#include "support/xlwt_book.h"
#include "xlsx_fixture.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::TempDir;

std::vector<std::string> cell_texts(const CellRange& range, std::uint32_t row) {
    std::vector<std::string> out;
    for (std::uint32_t c = range.first_column(); c <= range.last_column(); ++c) {
        const Cell* cell = range.find(row, c);
        out.push_back(cell ? sheet_cell_to_text(*cell) : "");
    }
    return out;
}

TEST(XlsReaderTest, ReadsSheetsCellsAndDateSerials) {
    TempDir dir;
    const auto path = dir / "book.xls";
    ASSERT_TRUE(testing::write_xlwt_book(path, R"py(
ws = wb.add_sheet("Deals")
ws.write(0, 0, "Name"); ws.write(0, 1, "Units"); ws.write(0, 2, "Share"); ws.write(0, 3, "Closed")
ws.write(0, 4, "At"); ws.write(0, 5, "Time")
ws.write(1, 0, "Café"); ws.write(1, 1, 3.0); ws.write(1, 2, 2.5)
ws.write(1, 3, datetime.date(2024, 1, 15), xlwt.easyxf(num_format_str="YYYY-MM-DD"))
ws.write(1, 4, datetime.datetime(2024, 1, 15, 18, 0, 0), xlwt.easyxf(num_format_str="YYYY-MM-DD HH:MM:SS"))
ws.write(1, 5, datetime.time(6, 0, 0), xlwt.easyxf(num_format_str="HH:MM:SS"))
ws.write(3, 1, 1234567)
wb.add_sheet("Second")
)py"));
    auto opened = open_workbook(path);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    Workbook& book = **opened;
    ASSERT_EQ(book.sheets().size(), 2u);
    EXPECT_EQ(book.sheets()[0].name, "Deals");
    EXPECT_EQ(book.sheets()[1].name, "Second");
    EXPECT_FALSE(book.uses_1904_dates());
    auto range = book.read_sheet("Deals");
    ASSERT_TRUE(range.ok()) << range.error().message;
    EXPECT_EQ(range->height(), 4u);
    EXPECT_EQ(cell_texts(*range, 1),
              (std::vector<std::string>{"Café", "3", "2.5", "45306", "45306.75", "0.25"}));
    EXPECT_EQ(cell_texts(*range, 2), std::vector<std::string>(6));
    EXPECT_EQ(cell_texts(*range, 3)[1], "1234567");
    EXPECT_TRUE(book.read_sheet("Second")->empty());
    EXPECT_FALSE(book.read_sheet("Missing").ok());

    // A 1904 workbook stores its dates 1,462 days lower.
    ASSERT_TRUE(testing::write_xlwt_book(path, R"py(
wb.dates_1904 = True
wb.add_sheet("S").write(0, 0, datetime.date(2024, 1, 15), xlwt.easyxf(num_format_str="YYYY-MM-DD"))
)py"));
    auto book1904 = open_workbook(path);
    ASSERT_TRUE(book1904.ok()) << book1904.error().message;
    EXPECT_TRUE((*book1904)->uses_1904_dates());
    EXPECT_EQ(cell_texts(*(*book1904)->read_sheet("S"), 0), std::vector<std::string>{"43844"});
}

TEST(XlsReaderTest, TheExtensionPicksTheReaderAndOthersAreTriedInTurn) {
    TempDir dir;
    ASSERT_TRUE(testing::write_xlwt_book(dir / "legacy.xls", "wb.add_sheet('Legacy').write(0, 0, 'x')"));
    const std::string xls = testing::read_file(dir / "legacy.xls");
    testing::XlsxFixture fixture;
    fixture.sheet("Modern", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>y</t></is></c></row>");
    const std::string xlsx = fixture.bytes();
    // clang-format off
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {  // name, bytes, first sheet or error
        {"a.xls",     xls,          "Legacy"},
        {"a.XLS",     xls,          "Legacy"},
        {"a.xlsx",    xlsx,         "Modern"},
        {"REPORT.XLSX", xlsx,       "Modern"},
        {"a",         xlsx,         "Modern"},
        {"a.Xls",     xlsx,         "Modern"},
        {"a.xlsb",    xlsx,         "error: Cannot detect file format"},
        {"a.ods",     xlsx,         "error: Cannot detect file format"},
        {"notes.XLS", "Name\nAcme\n", "error: Cannot detect file format"},
        {"notes.xls", "Name\nAcme\n", "error: cannot open the workbook: not an Excel 97-2003 workbook, or one cut short"},
    };
    // clang-format on
    for (const auto& [name, bytes, expected] : cases) {
        testing::write_file(dir / name, bytes);
        auto opened = open_workbook(dir / name);
        const std::string got =
            opened.ok() ? (*opened)->sheets().front().name : "error: " + opened.error().message;
        EXPECT_EQ(got, expected) << name;
        std::filesystem::remove(dir / name);
    }
}

}  // namespace
}  // namespace quorvel
