// Pools made from files: CSV layouts (titles above the header, ragged rows, lines of commas, quoted line
// breaks, a byte-order mark, bad UTF-8), workbooks written by libxlsxwriter and by xlwt with their date
// columns in both date systems, the extension rules, and the create_data_pool command with its row and its
// failures (special files among them).
#include "data_pool/pool_from_file.h"
#include "data_pool/duckdb.h"
#include "data_pool/pool_registry.h"
#include "db/app_database.h"
#include "import/csv_reader.h"
#include "import/imported_file.h"
#include "support/command_runner.h"
#include "support/special_files.h"
#include "support/temp_dir.h"
#include "support/xlwt_book.h"

#include <gtest/gtest.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

namespace quorvel {
namespace {

using namespace std::string_literals;
using testing::TempDir;
using testing::write_file;
using Rows = std::vector<std::vector<std::string>>;

struct Table {
    std::vector<std::string> columns;
    std::vector<std::string> types;
    Rows rows;  // NULL as "<null>"
};

Table read_table(const std::filesystem::path& file, const std::string& table) {
    Table out;
    auto db = duck::Database::open(file.string());
    EXPECT_TRUE(db.ok());
    if (!db.ok()) return out;
    auto conn = duck::Connection::connect(*db);
    auto result = conn->query("SELECT * FROM \"" + table + "\"");
    EXPECT_TRUE(result.ok()) << result.error().message;
    if (!result.ok()) return out;
    for (std::uint64_t c = 0; c < result->column_count(); ++c) {
        out.columns.push_back(result->column_name(c));
        switch (result->column_type(c)) {
            case DUCKDB_TYPE_DOUBLE:
                out.types.push_back("DOUBLE");
                break;
            case DUCKDB_TYPE_DATE:
                out.types.push_back("DATE");
                break;
            case DUCKDB_TYPE_TIMESTAMP:
                out.types.push_back("TIMESTAMP");
                break;
            default:
                out.types.push_back("VARCHAR");
        }
    }
    for (std::uint64_t r = 0; r < result->row_count(); ++r) {
        std::vector<std::string> row;
        for (std::uint64_t c = 0; c < result->column_count(); ++c)
            row.push_back(result->text(c, r).value_or("<null>"));
        out.rows.push_back(std::move(row));
    }
    return out;
}

// ASCII text as UTF-16 (little-endian) behind its byte-order mark.
std::string pool_utf16le_of_ascii(std::string_view text) {
    std::string out = "\xFF\xFE";
    for (char c : text) {
        out += c;
        out += '\0';
    }
    return out;
}

class PoolFromFileTest : public ::testing::Test {
  protected:
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        write_file(dir_ / name, bytes);
        return dir_ / name;
    }
    Result<BuiltPoolTable> build(const std::filesystem::path& source, const std::string& pool = "Deals") {
        std::filesystem::remove(pool_file_);
        return read_pool_source_file(source.string(), pool_file_, pool);
    }

    TempDir dir_;
    std::filesystem::path pool_file_ = dir_ / "pool.duckdb";
};

TEST_F(PoolFromFileTest, CsvLayoutsGiveTheirHeaderAndDataRows) {
    struct Case {
        const char* what;
        std::string csv;
        std::vector<std::string> columns;
        Rows rows;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"title and blank line above", "Pipeline report\n\nName,Stage,Owner,Region,Note\nAcme,Won,Ann,EU,x\n", {"Name", "Stage", "Owner", "Region", "Note"}, {{"Acme", "Won", "Ann", "EU", "x"}}},
        {"ragged rows padded", "a,b,c\nr1\nr2,s,t,u\n", {"a", "b", "c", "column_4"}, {{"r1", "", "", ""}, {"r2", "s", "t", "u"}}},
        {"lines of commas dropped", "a,b\n,,,\nx,y\n , \n", {"a", "b"}, {{"x", "y"}}},
        {"quoted CR/LF kept, cells trimmed", "a,b\n\"line 1\r\nline 2\",\"  x  \"\r\n", {"a", "b"}, {{"line 1\r\nline 2", "x"}}},
        {"byte-order mark not in the name", "\xEF\xBB\xBFName,Stage\nAcme,Won\n", {"Name", "Stage"}, {{"Acme", "Won"}}},
        {"empty and repeated names, quotes", "Name,,Name,\"say \"\"hi\"\"\"\nw,x,y,z\n", {"Name", "column_2", "Name_2", "say 'hi'"}, {{"w", "x", "y", "z"}}},
        {"column filled only in the title", "Title,,,note\n\nName,Stage,Owner\nAcme,Won,Ann\n", {"Name", "Stage", "Owner", "column_4"}, {{"Acme", "Won", "Ann", ""}}},
        {"two columns need both in the header", "only one\nName,Stage\nAcme,Won\n", {"Name", "Stage"}, {{"Acme", "Won"}}},
        {"one column: first filled row", "\n,\nName\nAcme\n", {"Name"}, {{"Acme"}}},
        {"header without data", "a,b\n", {"a", "b"}, {}},
        {"an empty name between two", "a,,c\nx,y,z\n", {"a", "column_2", "c"}, {{"x", "y", "z"}}},
        {"a quoted empty name", "\"\",x,y\np,q,r\n", {"column_1", "x", "y"}, {{"p", "q", "r"}}},
        {"NUL bytes dropped from a name", "a,\0b,c\nx,y,z\n"s, {"a", "b", "c"}, {{"x", "y", "z"}}},
        {"a name of nothing but a NUL", "a,\0,c\nx,y,z\n"s, {"a", "column_2", "c"}, {{"x", "y", "z"}}},
        {"a name that meets another once its NUL is gone", "b,b\0\nx,y\n"s, {"b", "b_2"}, {{"x", "y"}}},
        {"semicolons, as Excel writes them where the comma is the decimal sign", "Name;Note\r\nAcme;\"a; b\", c\r\n", {"Name", "Note"}, {{"Acme", "a; b, c"}}},
        {"UTF-16 with tabs, as Excel's Unicode text", pool_utf16le_of_ascii("Name\tStage\r\nAcme\tWon\r\n"), {"Name", "Stage"}, {{"Acme", "Won"}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto built = build(write("layout.csv", c.csv));
        ASSERT_TRUE(built.ok()) << c.what << ": " << built.error().message;
        EXPECT_EQ(built->columns, c.columns) << c.what;
        EXPECT_EQ(built->row_count, c.rows.size()) << c.what;
        Table table = read_table(pool_file_, built->table_name);
        EXPECT_EQ(table.columns, c.columns) << c.what;
        EXPECT_EQ(table.rows, c.rows) << c.what;
    }
}

TEST_F(PoolFromFileTest, FilesWithoutATableAreRefused) {
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"",                    "file has no data"},
        {"\n\r\n\n",            "file has no data"},
        {",,\n,,,\n",           "file has no non-empty columns"},
        {" , \n\t,\n",          "file has no non-empty columns"},
        {"a,,\n,b,\n,,c\n",     "could not find a header row"},
    };
    // clang-format on
    for (const auto& [csv, message] : cases) {
        auto built = build(write("bad.csv", csv));
        ASSERT_FALSE(built.ok()) << csv;
        EXPECT_EQ(built.error().code, codes::kValidation);
        EXPECT_EQ(built.error().message, message) << csv;
        EXPECT_FALSE(std::filesystem::exists(pool_file_)) << csv;
    }
    auto bad_utf8 = build(write("bad.csv", "Name\nAcme\nCaf\xE9\n"));
    ASSERT_FALSE(bad_utf8.ok());
    EXPECT_EQ(bad_utf8.error().code, codes::kIo);
    EXPECT_TRUE(
        bad_utf8.error().message.starts_with("failed to read csv row: \"bad.csv\" is not UTF-8 text (line 3"))
        << bad_utf8.error().message;
    auto missing = build(dir_ / "missing.csv");
    EXPECT_EQ(missing.error().message, "failed to open csv: No such file or directory (os error 2)");
}

TEST_F(PoolFromFileTest, ExtensionsPickTheReader) {
    write("report.CSV", "Name\nAcme\n");
    write("report.txt", "Name\nAcme\n");
    write("report", "Name\nAcme\n");
    write(".csv", "Name\nAcme\n");
    write("notes.XLS", "Name\nAcme\n");
    write("notes.xlsx", "Name\nAcme\n");
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> cases = {  // file, error ("" for a build)
        {"report.CSV", ""},
        {"report.txt", "unsupported file type - use .csv or .xlsx"},
        {"report",     "unsupported file type - use .csv or .xlsx"},
        {".csv",       "unsupported file type - use .csv or .xlsx"},
        {"report.ods", "unsupported file type - use .csv or .xlsx"},
        {"notes.XLS",  "failed to open xlsx: Cannot detect file format"},
    };
    // clang-format on
    for (const auto& [name, error] : cases) {
        auto built = build(dir_ / name);
        if (error.empty()) {
            EXPECT_TRUE(built.ok()) << name << ": " << built.error().message;
        } else {
            ASSERT_FALSE(built.ok()) << name;
            EXPECT_EQ(built.error().message, error) << name;
        }
    }
    // Named as what it is not: the reader of its extension answers.
    auto text_as_xlsx = build(dir_ / "notes.xlsx");
    ASSERT_FALSE(text_as_xlsx.ok());
    EXPECT_TRUE(text_as_xlsx.error().message.starts_with("failed to open xlsx: "))
        << text_as_xlsx.error().message;
}

// The sheet XML of a libxlsxwriter workbook with one text replaced, for what the writer cannot make.
void patch_entry(const std::filesystem::path& path, const char* entry, const std::string& from,
                 const std::string& to) {
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), 0, &error);
    ASSERT_NE(zip, nullptr);
    zip_stat_t stat;
    ASSERT_EQ(zip_stat(zip, entry, 0, &stat), 0);
    std::string xml(stat.size, '\0');
    zip_file_t* file = zip_fopen(zip, entry, 0);
    ASSERT_EQ(zip_fread(file, xml.data(), stat.size), static_cast<zip_int64_t>(stat.size));
    zip_fclose(file);
    const size_t at = xml.find(from);
    ASSERT_NE(at, std::string::npos);
    xml.replace(at, from.size(), to);
    char* copy = static_cast<char*>(std::malloc(xml.size()));
    std::memcpy(copy, xml.data(), xml.size());
    zip_source_t* source = zip_source_buffer(zip, copy, xml.size(), 1);
    ASSERT_GE(zip_file_add(zip, entry, source, ZIP_FL_OVERWRITE), 0);
    ASSERT_EQ(zip_close(zip), 0);
}

TEST_F(PoolFromFileTest, WorkbookCellsArriveAsTheirText) {
    const auto path = dir_ / "REPORT.XLSX";
    lxw_workbook* book = workbook_new(path.c_str());
    lxw_worksheet* first = workbook_add_worksheet(book, "Deals");
    workbook_add_worksheet(book, "Other");
    lxw_format* date = workbook_add_format(book);
    format_set_num_format(date, "dd mmm yyyy");
    lxw_datetime day = {2024, 1, 15, 0, 0, 0};
    const char* header[] = {"Closed", "Units", "Share", "Ratio", "Check", "Won"};
    worksheet_write_string(first, 0, 0, "Report", nullptr);
    for (lxw_col_t c = 0; c < 6; ++c)
        worksheet_write_string(first, 2, c, header[c], nullptr);
    worksheet_write_datetime(first, 3, 0, &day, date);
    worksheet_write_number(first, 3, 1, 3.0, nullptr);
    worksheet_write_number(first, 3, 2, 2.5, nullptr);
    worksheet_write_formula_str(first, 3, 3, "=1/0", nullptr, "#DIV/0!");
    worksheet_write_formula_str(first, 3, 4, "=1/0", nullptr, "#DIV/0!");
    worksheet_write_boolean(first, 3, 5, 1, nullptr);
    worksheet_write_number(first, 4, 1, 1e15, nullptr);
    worksheet_write_number(first, 4, 2, 0.1, nullptr);
    ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
    // The writer keeps a formula's result as text; Excel marks an error result as an error cell.
    patch_entry(path, "xl/worksheets/sheet1.xml", "<c r=\"E4\" t=\"str\">", "<c r=\"E4\" t=\"e\">");

    auto rows = read_pool_source_rows(path.string());
    ASSERT_TRUE(rows.ok()) << rows.error().message;
    EXPECT_EQ(*rows, (Rows{{"Report"},
                           {"Closed", "Units", "Share", "Ratio", "Check", "Won"},
                           {"2024-01-15", "3", "2.5", "#DIV/0!", "<error: Div0>", "true"},
                           {"", "1000000000000000", "0.1"}}));
    auto built = build(path);
    ASSERT_TRUE(built.ok()) << built.error().message;
    EXPECT_EQ(built->numeric_columns, (std::vector<std::string>{"Units", "Share"}));
    EXPECT_EQ(built->date_columns, (std::vector<std::string>{"Closed"}));
    Table table = read_table(pool_file_, "deals");
    EXPECT_EQ(table.types,
              (std::vector<std::string>{"DATE", "DOUBLE", "DOUBLE", "VARCHAR", "VARCHAR", "VARCHAR"}));
    EXPECT_EQ(table.rows, (Rows{{"2024-01-15", "3.0", "2.5", "#DIV/0!", "<error: Div0>", "true"},
                                {"<null>", "1000000000000000.0", "0.1", "", "", ""}}));
}

TEST_F(PoolFromFileTest, ExcelNinetySevenWorkbooksReadThroughTheSameRules) {
    const auto path = dir_ / "legacy.xls";
    ASSERT_TRUE(testing::write_xlwt_book(path, R"py(
ws = wb.add_sheet("Deals")
ws.write(0, 0, "Quarterly report")
for c, name in enumerate(["Name", "Amount", "Closed", "At"]):
    ws.write(2, c, name)
ws.write(3, 0, "Café"); ws.write(3, 1, 3.0)
ws.write(3, 2, datetime.date(2024, 1, 15), xlwt.easyxf(num_format_str="YYYY-MM-DD"))
ws.write(3, 3, datetime.datetime(2024, 1, 15, 12, 0, 0), xlwt.easyxf(num_format_str="YYYY-MM-DD HH:MM:SS"))
ws.write(4, 0, "  Acme  "); ws.write(4, 1, 2.5); ws.write(4, 3, "n/a")
wb.add_sheet("Other").write(0, 0, "not read")
)py"));
    auto rows = read_pool_source_rows(path.string());
    ASSERT_TRUE(rows.ok()) << rows.error().message;
    EXPECT_EQ(*rows, (Rows{{"Quarterly report"},
                           {"Name", "Amount", "Closed", "At"},
                           {"Café", "3", "2024-01-15", "2024-01-15 12:00:00"},
                           {"  Acme  ", "2.5", "", "n/a"}}));
    auto built = build(path, "2024 leads");
    ASSERT_TRUE(built.ok()) << built.error().message;
    EXPECT_EQ(built->table_name, "t_2024_leads");
    Table table = read_table(pool_file_, "t_2024_leads");
    // At holds one date-time of two cells: text, its date-time written out.
    EXPECT_EQ(table.types, (std::vector<std::string>{"VARCHAR", "DOUBLE", "DATE", "VARCHAR"}));
    EXPECT_EQ(table.rows,
              (Rows{{"Café", "3.0", "2024-01-15", "2024-01-15 12:00:00"}, {"Acme", "2.5", "<null>", "n/a"}}));
}

TEST(PoolDateTextTest, SerialsBecomeDatesOrDateTimesInEitherDateSystem) {
    struct Case {
        double serial;
        bool date1904;
        std::optional<std::string> text;
        bool has_time;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {45306, false, "2024-01-15", false},
        {43844, true, "2024-01-15", false},  // 1462 days fewer from 1904-01-01
        {45306.75, false, "2024-01-15 18:00:00", true},
        {45306.75, true, "2028-01-16 18:00:00", true},
        {45306.4375 + 0.25 / 86400, false, "2024-01-15 10:30:00.250", true},
        {45306.999999999, false, "2024-01-16", false},  // within half a millisecond of midnight
        {1, false, "1899-12-31", false},
        {2958465, false, "9999-12-31", false},
        {2958465.5, false, "9999-12-31 12:00:00", true},
        {2958466, false, std::nullopt, false},
        {2957003, true, "9999-12-31", false},
        {2957004, true, std::nullopt, false},
        {0.5, false, std::nullopt, false},  // a time of day alone
        {0.5, true, "1904-01-01 12:00:00", true},  // serial 0 of the 1904 system is 1904-01-01
        {0, true, "1904-01-01", false},
        {-0.5, true, std::nullopt, false},
        {0, false, std::nullopt, false},
        {-1, false, std::nullopt, false},
        {std::nan(""), false, std::nullopt, false},
        {std::numeric_limits<double>::infinity(), false, std::nullopt, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto got = pool_date_text(c.serial, c.date1904);
        ASSERT_EQ(got.has_value(), c.text.has_value()) << c.serial << (c.date1904 ? " (1904)" : "");
        if (!got) continue;
        EXPECT_EQ(got->text, *c.text) << c.serial;
        EXPECT_EQ(got->has_time, c.has_time) << c.serial;
    }
}

// A column of date cells becomes a DATE column, or a TIMESTAMP column when one of them has a time of day;
// dates mixed with other cells follow the rule numbers follow, and CSV text is never read as a date.
TEST_F(PoolFromFileTest, WorkbookDateColumnsBecomeDatesAndTimestamps) {
    const auto path = dir_ / "dates.xlsx";
    lxw_workbook* book = workbook_new(path.c_str());
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Deals");
    lxw_format* day = workbook_add_format(book);
    format_set_num_format(day, "yyyy-mm-dd");
    lxw_format* stamp = workbook_add_format(book);
    format_set_num_format(stamp, "dd/mm/yyyy hh:mm");
    lxw_format* clock = workbook_add_format(book);
    format_set_num_format(clock, "hh:mm");
    const char* header[] = {"Closed", "Stamp", "Midnight", "Mostly", "Notes", "Clock", "Amount"};
    for (lxw_col_t c = 0; c < 7; ++c)
        worksheet_write_string(sheet, 0, c, header[c], nullptr);
    for (lxw_row_t r = 1; r <= 5; ++r) {
        lxw_datetime date = {2024, 1, static_cast<int>(26 + r), 0, 0, 0};
        if (r <= 2) {
            worksheet_write_datetime(sheet, r, 0, &date, day);
            lxw_datetime at = {2024, 1, 15, r == 1 ? 10 : 0, r == 1 ? 30 : 0, 0};
            worksheet_write_datetime(sheet, r, 1, &at, stamp);
            worksheet_write_datetime(sheet, r, 2, &date, stamp);
        }
        if (r <= 4)
            worksheet_write_datetime(sheet, r, 3, &date, day);
        else
            worksheet_write_string(sheet, r, 3, "n/a", nullptr);
        if (r == 1)
            worksheet_write_datetime(sheet, r, 4, &date, day);
        else
            worksheet_write_string(sheet, r, 4, "note", nullptr);
        if (r == 1) {
            lxw_datetime noon = {0, 0, 0, 12, 0, 0};
            worksheet_write_datetime(sheet, r, 5, &noon, clock);
        }
        worksheet_write_number(sheet, r, 6, r, nullptr);
    }
    ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);

    auto built = build(path);
    ASSERT_TRUE(built.ok()) << built.error().message;
    // One cell of Mostly is not a date: the column keeps every cell as its text.
    EXPECT_EQ(built->date_columns, (std::vector<std::string>{"Closed", "Midnight"}));
    EXPECT_EQ(built->timestamp_columns, (std::vector<std::string>{"Stamp"}));
    EXPECT_EQ(built->numeric_columns, (std::vector<std::string>{"Clock", "Amount"}));
    Table table = read_table(pool_file_, "deals");
    EXPECT_EQ(table.types, (std::vector<std::string>{"DATE", "TIMESTAMP", "DATE", "VARCHAR", "VARCHAR",
                                                     "DOUBLE", "DOUBLE"}));
    EXPECT_EQ(
        table.rows,
        (Rows{{"2024-01-27", "2024-01-15 10:30:00", "2024-01-27", "2024-01-27", "2024-01-27", "0.5", "1.0"},
              {"2024-01-28", "2024-01-15 00:00:00", "2024-01-28", "2024-01-28", "note", "<null>", "2.0"},
              {"<null>", "<null>", "<null>", "2024-01-29", "note", "<null>", "3.0"},
              {"<null>", "<null>", "<null>", "2024-01-30", "note", "<null>", "4.0"},
              {"<null>", "<null>", "<null>", "n/a", "note", "<null>", "5.0"}}));

    auto csv = build(write("dates.csv", "Closed,Stamp\n2024-01-15,2024-01-15 10:30:00\n"));
    ASSERT_TRUE(csv.ok()) << csv.error().message;
    EXPECT_TRUE(csv->date_columns.empty());
    EXPECT_TRUE(csv->timestamp_columns.empty());
    EXPECT_EQ(read_table(pool_file_, "deals").types, (std::vector<std::string>{"VARCHAR", "VARCHAR"}));
}

// Under the 1904 date system serials count from 1904-01-01, in both workbook formats.
TEST_F(PoolFromFileTest, WorkbooksOfThe1904DateSystemGiveTheirOwnDates) {
    const auto xlsx = dir_ / "mac.xlsx";
    lxw_workbook* book = workbook_new(xlsx.c_str());
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Deals");
    lxw_format* stamp = workbook_add_format(book);
    format_set_num_format(stamp, "yyyy-mm-dd hh:mm");
    worksheet_write_string(sheet, 0, 0, "Closed", nullptr);
    lxw_datetime at = {2024, 1, 15, 18, 0, 0};
    worksheet_write_number(sheet, 1, 0, lxw_datetime_to_excel_date_epoch(&at, LXW_EPOCH_1904), stamp);
    ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
    patch_entry(xlsx, "xl/workbook.xml", "<workbookPr", "<workbookPr date1904=\"1\"");

    const auto xls = dir_ / "mac.xls";
    ASSERT_TRUE(testing::write_xlwt_book(xls, R"py(
wb.dates_1904 = True
ws = wb.add_sheet("Deals")
ws.write(0, 0, "Closed")
ws.write(1, 0, datetime.datetime(2024, 1, 15, 18, 0, 0), xlwt.easyxf(num_format_str="YYYY-MM-DD HH:MM"))
)py"));
    for (const auto& file : {xlsx, xls}) {
        auto built = build(file);
        ASSERT_TRUE(built.ok()) << file << ": " << built.error().message;
        EXPECT_EQ(built->timestamp_columns, (std::vector<std::string>{"Closed"})) << file;
        Table table = read_table(pool_file_, "deals");
        EXPECT_EQ(table.rows, (Rows{{"2024-01-15 18:00:00"}})) << file;
    }
}

class CreateDataPoolCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("QUORVEL_DATA_DIR", dir_.path().c_str(), 1);
        auto conn = open_app_database(dir_.path());
        ASSERT_TRUE(conn.ok()) << conn.error().message;
        db_ = DbHandle(std::move(conn).value());
        runner_ = std::make_unique<testing::CommandRunner>(db_);
    }
    void TearDown() override { unsetenv("QUORVEL_DATA_DIR"); }

    size_t pool_files() {
        size_t n = 0;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(dir_ / "pools", ec);
             !ec && it != std::filesystem::directory_iterator(); ++it)
            ++n;
        return n;
    }

    TempDir dir_;
    DbHandle db_;
    std::unique_ptr<testing::CommandRunner> runner_;
};

TEST_F(CreateDataPoolCommandTest, RegistersThePoolAndAnswersItsRow) {
    write_file(dir_ / "q3.csv", "Q3 export\n\nName,Amount\nAcme,\"1,200\"\nGlobex,300\n");
    const std::string source = (dir_ / "q3.csv").string();
    auto created = runner_->call("create_data_pool", {{"name", "Q3 Pipeline"}, {"filePath", source}});
    ASSERT_TRUE(created.ok()) << created.error().message;
    const OrderedJson& row = *created;
    const std::string id = row["id"];
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    OrderedJson expected = {{"id", id},
                            {"name", "Q3 Pipeline"},
                            {"table_name", "q3_pipeline"},
                            {"source_file", source},
                            {"row_count", 2},
                            {"columns", OrderedJson::array({"Name", "Amount"})},
                            {"created_at", row["created_at"]},
                            {"syncable", false},
                            {"last_synced_at", nullptr},
                            {"auto_sync_minutes", 0}};
    EXPECT_EQ(row.dump(), expected.dump());
    EXPECT_GT(row["created_at"].get<std::int64_t>(), 1700000000);

    auto listed = list_data_pools(db_);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(data_pool_row_to_json(listed->front()).dump(), row.dump());
    Table table = read_table(dir_ / "pools" / (id + ".duckdb"), "q3_pipeline");
    EXPECT_EQ(table.rows, (Rows{{"Acme", "1200.0"}, {"Globex", "300.0"}}));
}

TEST_F(CreateDataPoolCommandTest, HeaderNamesWithNulBytesOrNothingStillMakeAPool) {
    write_file(dir_ / "odd.csv", "Name,Am\0ount,,\0\nAcme,5,x,y\n"s);
    auto created =
        runner_->call("create_data_pool", {{"name", "Odd"}, {"filePath", (dir_ / "odd.csv").string()}});
    ASSERT_TRUE(created.ok()) << created.error().message;
    const OrderedJson expected = OrderedJson::array({"Name", "Amount", "column_3", "column_4"});
    EXPECT_EQ((*created)["columns"], expected);
    auto listed = list_data_pools(db_);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().columns, (std::vector<std::string>{"Name", "Amount", "column_3", "column_4"}));
    const std::string id = (*created)["id"];
    Table table = read_table(dir_ / "pools" / (id + ".duckdb"), "odd");
    EXPECT_EQ(table.columns, (std::vector<std::string>{"Name", "Amount", "column_3", "column_4"}));
    EXPECT_EQ(table.rows, (Rows{{"Acme", "5.0", "x", "y"}}));
}

TEST_F(CreateDataPoolCommandTest, AFailedBuildLeavesNoRowAndNoFile) {
    write_file(dir_ / "commas.csv", ",,\n,,\n");
    auto refused =
        runner_->call("create_data_pool", {{"name", "x"}, {"filePath", (dir_ / "commas.csv").string()}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "file has no non-empty columns");

    // A table the builder cannot make: DuckDB refuses column names that differ only in case.
    write_file(dir_ / "case.csv", "Amount,Amount,amount\n1,2,3\n");
    auto failed =
        runner_->call("create_data_pool", {{"name", "x"}, {"filePath", (dir_ / "case.csv").string()}});
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().message.starts_with("failed to create table: ")) << failed.error().message;
    EXPECT_EQ(pool_files(), 0u);
    EXPECT_TRUE(list_data_pools(db_)->empty());

    write_file(dir_ / "pools-file", "");
    setenv("QUORVEL_DATA_DIR", (dir_ / "pools-file").c_str(), 1);
    auto no_folder =
        runner_->call("create_data_pool", {{"name", "x"}, {"filePath", (dir_ / "case.csv").string()}});
    ASSERT_FALSE(no_folder.ok());
    EXPECT_EQ(no_folder.error().code, codes::kIo);
    EXPECT_TRUE(no_folder.error().message.starts_with("failed to create pools dir: "))
        << no_folder.error().message;
}

// The pool builder and the import reader read a CSV file by the same reader, with the same limits and
// words: an overlong field or record is refused as the reader reaches it, and no pool is made.
TEST_F(CreateDataPoolCommandTest, AFieldOrRecordPastTheReadersLimitsIsRefusedAsTheImportReaderRefusesIt) {
    const std::string past_field(kCsvFieldLimit + 1, 'x');
    const std::string quarter(kCsvRecordLimit / 4, 'y');
    struct Case {
        const char* name;
        std::string text;
        std::string refusal;
    };
    const std::string tail =
        ", more than any spreadsheet cell or Salesforce field holds, so the file is not read";
    const Case cases[] = {
        {"field", "Id,Note\n1,ok\n2," + past_field + "\n",
         "CSV error: record 2 (line: 3, byte: 13): field 2 is longer than 32 MiB" + tail},
        {"quoted field", "Id,Note\n1,\"" + past_field + "\"\n",
         "CSV error: record 1 (line: 2, byte: 8): field 2 is longer than 32 MiB" + tail},
        {"record", "A,B,C,D,E\n" + quarter + "," + quarter + "," + quarter + "," + quarter + ",z\n",
         "CSV error: record 1 (line: 2, byte: 10): the record is longer than 128 MiB" + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = dir_ / "long.csv";
        write_file(file, c.text);
        auto imported = read_export_file(file.string(), DateLocale::Iso);
        ASSERT_FALSE(imported.ok());
        EXPECT_EQ(imported.error().message, "csv row failed: " + c.refusal);
        auto built = runner_->call("create_data_pool", {{"name", "Long"}, {"filePath", file.string()}});
        ASSERT_FALSE(built.ok());
        EXPECT_EQ(built.error().code, "IO_ERROR");
        EXPECT_EQ(built.error().message, "failed to read csv row: " + c.refusal);
        EXPECT_EQ(pool_files(), 0u);
        EXPECT_TRUE(list_data_pools(db_)->empty());
    }
}

TEST_F(CreateDataPoolCommandTest, FilesWiderThanAPoolHoldsAreRefusedAndEmptyColumnsDoNotCount) {
    // 100,000 header columns over one data row: refused before any build.
    std::string header, data;
    for (int i = 0; i < 100000; ++i) {
        header += (i ? ",c" : "c") + std::to_string(i);
        data += i ? ",1" : "1";
    }
    write_file(dir_ / "wide.csv", header + "\n" + data + "\n");
    auto wide =
        runner_->call("create_data_pool", {{"name", "x"}, {"filePath", (dir_ / "wide.csv").string()}});
    ASSERT_FALSE(wide.ok());
    EXPECT_EQ(wide.error(), make_app_error(codes::kValidation,
                                           "too many columns: 100000 (a pool table holds at most 2048)"));
    EXPECT_EQ(pool_files(), 0u);
    EXPECT_TRUE(list_data_pools(db_)->empty());

    // The limit counts the columns the table keeps: a file padded with empty columns still builds.
    write_file(dir_ / "padded.csv", "Name,Amount" + std::string(5000, ',') + "\nAcme,5\n");
    auto padded =
        runner_->call("create_data_pool", {{"name", "x"}, {"filePath", (dir_ / "padded.csv").string()}});
    ASSERT_TRUE(padded.ok()) << padded.error().message;
    EXPECT_EQ((*padded)["columns"], OrderedJson::array({"Name", "Amount"}));
}

TEST_F(CreateDataPoolCommandTest, SpecialFilesAreRefusedAtOnceWithoutGrowingTheApp) {
    const std::uint64_t before = testing::resident_bytes();
    for (const std::string extension : {"csv", "xlsx", "xls"}) {
        std::filesystem::create_directory(dir_ / extension);
        for (const auto& file : testing::make_special_files(dir_ / extension, extension)) {
            const auto started = std::chrono::steady_clock::now();
            auto refused =
                runner_->call("create_data_pool", {{"name", "x"}, {"filePath", file.path.string()}});
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << file.path;
            ASSERT_FALSE(refused.ok()) << file.path;
            EXPECT_EQ(refused.error().code, codes::kIo) << file.path;
            EXPECT_NE(refused.error().message.find("\"" + file.path.string() + "\" " + file.refusal),
                      std::string::npos)
                << refused.error().message;
        }
    }
    const std::uint64_t after = testing::resident_bytes();
    EXPECT_LT(after > before ? after - before : 0, 256u * 1024 * 1024);
    EXPECT_EQ(pool_files(), 0u);
    EXPECT_TRUE(list_data_pools(db_)->empty());
}

}  // namespace
}  // namespace quorvel
