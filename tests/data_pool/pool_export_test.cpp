// Pools exported to workbooks: worksheet names, every value as text under a bold frozen header, the
// export_data_pool command, and failures that leave an existing file as it was.
#include "data_pool/pool_export.h"
#include "data_pool/duckdb.h"
#include "data_pool/value_text.h"
#include "db/app_database.h"
#include "export/export_history.h"
#include "import/spreadsheet.h"
#include "import/zip_archive.h"
#include "support/command_runner.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

#include "core/app_globals.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quorvel {
namespace {

using testing::TempDir;

void make_pool(const std::filesystem::path& file, const std::string& sql) {
    auto db = duck::Database::open(file.string());
    ASSERT_TRUE(db.ok());
    auto conn = duck::Connection::connect(*db);
    auto done = conn->execute(sql);
    ASSERT_TRUE(done.ok()) << done.error().message;
}

std::vector<std::vector<std::string>> sheet_texts(const std::filesystem::path& book,
                                                  const std::string& sheet) {
    std::vector<std::vector<std::string>> out;
    auto opened = open_xlsx_workbook(book);
    EXPECT_TRUE(opened.ok()) << opened.error().message;
    if (!opened.ok()) return out;
    auto range = (*opened)->read_sheet(sheet);
    EXPECT_TRUE(range.ok());
    for (std::uint32_t r = 0; range.ok() && !range->empty() && r <= range->last_row(); ++r) {
        std::vector<std::string> row;
        for (std::uint32_t c = 0; c <= range->last_column(); ++c) {
            const Cell* cell = range->find(r, c);
            EXPECT_TRUE(!cell || std::holds_alternative<std::string>(*cell)) << sheet << " " << r << "," << c;
            row.push_back(cell ? sheet_cell_to_text(*cell) : "");
        }
        out.push_back(std::move(row));
    }
    return out;
}

size_t entries_in(const std::filesystem::path& folder) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

TEST(SheetNameTest, CleansCutsAndNumbersNames) {
    const std::string long_name(40, 'x');
    const std::string accents = "é";
    std::string forty_accents, thirty_one_accents;
    for (int i = 0; i < 40; ++i)
        forty_accents += accents;
    for (int i = 0; i < 31; ++i)
        thirty_one_accents += accents;
    // clang-format off
    const std::vector<std::tuple<std::string, std::vector<std::string>, std::string>> cases = {
        {"accounts",       {},                                 "accounts"},
        {"a/b:c",          {},                                 "a_b_c"},
        {"[x]*?\\",        {},                                 "_x____"},
        {long_name,        {},                                 std::string(31, 'x')},
        {long_name + "b",  {std::string(31, 'x')},             std::string(29, 'x') + "_2"},
        {"Accounts",       {"accounts"},                       "Accounts_2"},
        {"accounts",       {"ACCOUNTS", "accounts_2"},         "accounts_3"},
        {forty_accents,    {},                                 thirty_one_accents},
    };
    // clang-format on
    for (const auto& [table, used, expected] : cases)
        EXPECT_EQ(sheet_name_for_table(table, used), expected) << table;

    std::vector<std::string> all_taken = {"t"};
    for (int n = 2; n <= 999; ++n)
        all_taken.push_back("t_" + std::to_string(n));
    EXPECT_EQ(sheet_name_for_table("t", all_taken), "t");
}

TEST(DoubleTextTest, AFileKeepsEveryDigitADoubleHolds) {
    // clang-format off
    const std::vector<std::pair<double, std::string>> cases = {
        {0.1 + 0.2,  "0.30000000000000004"},
        {37.7897,    "37.7897"},
        {1500.0,     "1500"},
        {-0.004,     "-0.004"},
        {1e15,       "1000000000000000"},
        {0.00001234, "0.00001234"},
        {1e21,       "1e+21"},
        {1.5e-7,     "1.5e-07"},
    };
    // clang-format on
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(double_to_text(value), text);
        EXPECT_EQ(std::stod(double_to_text(value)), value) << text;
    }
}

class PoolExportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        make_pool(pool_,
                  "CREATE TABLE accounts (\"Name\" VARCHAR, \"Amount\" DOUBLE);"
                  "INSERT INTO accounts VALUES ('Acme', 1200.5), ('Globex', NULL), ('', 3);"
                  "CREATE TABLE contacts (\"Email\" VARCHAR); INSERT INTO contacts VALUES ('a@b.c');"
                  "CREATE TABLE empty_one (\"Only\" VARCHAR);");
    }
    TempDir dir_;
    std::filesystem::path pool_ = dir_ / "pool.duckdb";
};

TEST_F(PoolExportTest, WritesOneSheetPerTableWithTextCells) {
    const auto dest = dir_ / "out.xlsx";
    auto exported = export_pool_workbook(pool_, dest.string());
    ASSERT_TRUE(exported.ok()) << exported.error().message;
    EXPECT_EQ(pool_export_to_json(*exported).dump(),
              "{\"path\":\"" + dest.string() +
                  "\",\"sheets\":[{\"table\":\"accounts\",\"sheet_name\":\"accounts\",\"rows\":3,"
                  "\"truncated\":false,\"cut_cells\":0},"
                  "{\"table\":\"contacts\",\"sheet_name\":\"contacts\",\"rows\":1,\"truncated\":false,"
                  "\"cut_cells\":0},"
                  "{\"table\":\"empty_one\",\"sheet_name\":\"empty_one\",\"rows\":0,\"truncated\":false,"
                  "\"cut_cells\":0}],\"cut_cells\":0}");
    using Rows = std::vector<std::vector<std::string>>;
    EXPECT_EQ(sheet_texts(dest, "accounts"),
              (Rows{{"Name", "Amount"}, {"Acme", "1200.5"}, {"Globex", ""}, {"", "3"}}));
    EXPECT_EQ(sheet_texts(dest, "contacts"), (Rows{{"Email"}, {"a@b.c"}}));
    EXPECT_EQ(sheet_texts(dest, "empty_one"), (Rows{{"Only"}}));

    // The header row is bold and frozen.
    auto zip = ZipArchive::open_file(dest);
    ASSERT_TRUE(zip.ok());
    const std::string sheet = *(*zip)->read_entry("xl/worksheets/sheet1.xml", 1 << 20);
    EXPECT_NE(
        sheet.find("<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"),
        std::string::npos)
        << sheet;
    EXPECT_NE(sheet.find("<c r=\"A1\" s=\"1\""), std::string::npos);
    EXPECT_NE((*zip)->read_entry("xl/styles.xml", 1 << 20)->find("<b/>"), std::string::npos);
    EXPECT_EQ(entries_in(dir_.path()), 2u);  // the pool and the workbook: no temporary file is left
}

TEST_F(PoolExportTest, CutsValuesLongerThanACellHoldsAndCountsThem) {
    const auto long_pool = dir_ / "long.duckdb";
    // Characters, not bytes: "é" is two bytes, and 32,767 of them still fit.
    make_pool(long_pool,
              "CREATE TABLE notes (body VARCHAR, other VARCHAR); INSERT INTO notes VALUES "
              "(repeat('x', 40000), 'short'), (repeat('é', 32767), repeat('é', 32768)), ('ok', NULL);"
              "CREATE TABLE plain (v VARCHAR); INSERT INTO plain VALUES (repeat('y', 32767));");
    const auto dest = dir_ / "long.xlsx";
    auto exported = export_pool_workbook(long_pool, dest.string());
    ASSERT_TRUE(exported.ok()) << exported.error().message;
    ASSERT_EQ(exported->sheets.size(), 2u);
    EXPECT_EQ(exported->sheets[0].rows, 3u);
    EXPECT_EQ(exported->sheets[0].cut_cells, 2u);
    EXPECT_EQ(exported->sheets[1].cut_cells, 0u);
    const auto json = pool_export_to_json(*exported);
    EXPECT_EQ(json["cut_cells"], 2);
    EXPECT_EQ(json["sheets"][0]["cut_cells"], 2);

    std::string accents;
    for (int i = 0; i < 32767; ++i)
        accents += "é";
    using Rows = std::vector<std::vector<std::string>>;
    EXPECT_EQ(sheet_texts(dest, "notes"),
              (Rows{{"body", "other"}, {std::string(32767, 'x'), "short"}, {accents, accents}, {"ok", ""}}));
    EXPECT_EQ(sheet_texts(dest, "plain"), (Rows{{"v"}, {std::string(32767, 'y')}}));
}

TEST_F(PoolExportTest, AFailedExportLeavesTheOldFileAndNoTemporaryOne) {
    const auto dest = dir_ / "keep.xlsx";
    testing::write_file(dest, "old workbook");

    // The save itself fails: a folder stands at the destination, or the folder is missing.
    std::filesystem::create_directory(dir_ / "folder.xlsx");
    auto over_folder = export_pool_workbook(pool_, (dir_ / "folder.xlsx").string());
    ASSERT_FALSE(over_folder.ok());
    EXPECT_TRUE(over_folder.error().message.starts_with("couldn't save the file: "))
        << over_folder.error().message;
    auto no_folder = export_pool_workbook(pool_, (dir_ / "missing" / "out.xlsx").string());
    ASSERT_FALSE(no_folder.ok());
    EXPECT_TRUE(no_folder.error().message.starts_with("couldn't save the file: "))
        << no_folder.error().message;

    EXPECT_EQ(testing::read_file(dest), "old workbook");
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "folder.xlsx"));
    EXPECT_EQ(entries_in(dir_.path()), 3u);  // the pool, the old file and the folder

    const auto bare = dir_ / "bare.duckdb";
    make_pool(bare, "SELECT 1");
    auto none = export_pool_workbook(bare, dest.string());
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().code, codes::kValidation);
    EXPECT_EQ(none.error().message, "this pool has no tables to export");
}

TEST_F(PoolExportTest, AWorkbookThatDoesNotFitTheDiskSaysTheDiskIsFull) {
    testing::SmallDisk disk("64k");
    SKIP_WITHOUT_SMALL_DISK(disk);
    const auto wide = dir_ / "wide.duckdb";
    make_pool(
        wide,
        "CREATE TABLE t AS SELECT md5(i::VARCHAR) AS a, md5((i * 7)::VARCHAR) AS b FROM range(20000) r(i)");
    auto exported = export_pool_workbook(wide, (disk / "out.xlsx").string());
    ASSERT_FALSE(exported.ok());
    EXPECT_EQ(exported.error(),
              make_app_error(codes::kIo,
                             "couldn't save the file: the disk is full (No space left on device, os "
                             "error 28)"));
    EXPECT_TRUE(std::filesystem::is_empty(disk.path()));
}

TEST(ExportDataPoolCommandTest, ExportsThePoolOfAnIdAndRefusesOthers) {
    TempDir dir;
    setenv("QUORVEL_DATA_DIR", dir.path().c_str(), 1);
    std::filesystem::create_directories(dir / "pools");
    make_pool(dir / "pools" / "p-1.duckdb",
              "CREATE TABLE \"a/b:c\" (x VARCHAR); INSERT INTO \"a/b:c\" VALUES ('1')");
    auto opened = open_app_database(dir.path());
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    const DbHandle db(std::move(opened).value());
    auto history = [&db] {
        auto listed = list_export_history(db, std::nullopt);
        EXPECT_TRUE(listed.ok());
        return listed.ok() ? *listed : std::vector<ExportHistoryEntry>{};
    };
    {
        auto guard = lock_db(db);
        ASSERT_TRUE(guard.ok());
        ASSERT_TRUE(db_execute(*guard,
                               "INSERT INTO connections (id, name, type, status, created_at, updated_at) "
                               "VALUES ('c1', 'Acme', 'salesforce', 'connected', 1, 1)")
                        .ok());
        ASSERT_TRUE(db_execute(*guard,
                               "INSERT INTO data_pools (id, name, table_name, created_at, connection_id) "
                               "VALUES ('p-1', 'Deals', 'a/b:c', 1, 'c1')")
                        .ok());
    }
    testing::CommandRunner runner(db);
    const std::string dest = (dir / "p.xlsx").string();
    auto done = runner.call("export_data_pool", {{"poolId", "p-1"}, {"destPath", dest}});
    ASSERT_TRUE(done.ok()) << done.error().message;
    EXPECT_EQ((*done)["path"], dest);
    EXPECT_EQ((*done)["sheets"][0]["sheet_name"], "a_b_c");
    EXPECT_EQ((*done)["sheets"][0]["rows"], 1);
    // The export is in the history under the pool's org, with the rows written.
    auto first = history();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].connection_id, "c1");
    EXPECT_EQ(first[0].file_path, dest);
    EXPECT_EQ(first[0].format, "xlsx");
    EXPECT_EQ(first[0].record_count, 1);
    EXPECT_EQ(first[0].query_id, std::nullopt);

    // A name without a folder lands in Documents, never in the working folder.
    const TempDir documents;
    ASSERT_TRUE(DOCUMENTS_DIR.set(documents.path()));
    auto named = runner.call("export_data_pool", {{"poolId", "p-1"}, {"destPath", "named.xlsx"}});
    ASSERT_TRUE(named.ok()) << named.error().message;
    EXPECT_EQ((*named)["path"], (documents.path() / "named.xlsx").string());
    EXPECT_TRUE(std::filesystem::exists(documents.path() / "named.xlsx"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "named.xlsx"));
    // ...and a relative name that climbs out of Documents is refused, not followed.
    auto escaping = runner.call("export_data_pool", {{"poolId", "p-1"}, {"destPath", "../escape.xlsx"}});
    ASSERT_FALSE(escaping.ok());
    EXPECT_EQ(escaping.error().code, codes::kValidation);
    EXPECT_FALSE(std::filesystem::exists(documents.path().parent_path() / "escape.xlsx"));

    auto bad = runner.call("export_data_pool", {{"poolId", "../p-1"}, {"destPath", dest}});
    EXPECT_EQ(bad.error().message, "invalid pool id '../p-1'");
    auto missing = runner.call("export_data_pool", {{"poolId", "p-2"}, {"destPath", dest}});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, codes::kDb);
    EXPECT_FALSE(std::filesystem::exists(dir / "pools" / "p-2.duckdb"));
    // Two exports written, the refused ones not recorded.
    EXPECT_EQ(history().size(), 2u);
    unsetenv("QUORVEL_DATA_DIR");
}

}  // namespace
}  // namespace quorvel
