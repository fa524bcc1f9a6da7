/*
 * Tests the path from raw text rows to a typed DuckDB table in a pool file: quoting and repairing
 * names, judging which columns are numbers, building the table, rebuilding it and deleting its
 * files. The early tests call the string helpers directly, with no database. The later ones build
 * into a file in a temporary folder, check the returned summary, then reopen that file through the
 * read helpers to see what was stored. Cells go in as text and are compared as text, so a number
 * column shows up as "1.0" where "1" went in.
 */
#include "data_pool/pool_table_builder.h"
#include "core/events.h"
#include "data_pool/duckdb.h"
#include "data_pool/pool_paths.h"
#include "data_pool/sql_ident.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace quorvel {
namespace {

using testing::TempDir;
using Cells = std::vector<std::optional<std::string>>;

// Every row of `sql` as text (NULL as no value).
std::vector<Cells> read_rows(const std::filesystem::path& file, const std::string& sql) {
    // Opens its own database and connection on every call, so the result reflects what the build
    // left in the file. The checks are EXPECT because ASSERT needs a function returning void.
    auto db = duck::Database::open(file.string());
    EXPECT_TRUE(db.ok()) << db.error().message;
    auto conn = duck::Connection::connect(db.value());
    EXPECT_TRUE(conn.ok());
    auto result = conn->query(sql);
    EXPECT_TRUE(result.ok()) << result.error().message;
    std::vector<Cells> rows;
    // A failed query yields no rows, so callers assert the row count before they index into the
    // result.
    if (!result.ok()) return rows;
    for (std::uint64_t r = 0; r < result->row_count(); ++r) {
        Cells row;
        for (std::uint64_t c = 0; c < result->column_count(); ++c)
            row.push_back(result->text(c, r));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Sorted by name, so the expected lists don't depend on the order in which tables were built.
std::vector<std::string> table_names(const std::filesystem::path& file) {
    std::vector<std::string> names;
    for (auto& row : read_rows(file, "SELECT table_name FROM duckdb_tables() ORDER BY table_name"))
        names.push_back(*row[0]);
    return names;
}

// The table name goes into a string literal unescaped and is matched by case, so pass the stored
// form, such as "sales_data" and not "Sales Data". Pairs come back in column order.
std::vector<std::pair<std::string, std::string>> column_types(const std::filesystem::path& file,
                                                              const std::string& table) {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& row :
         read_rows(file, "SELECT column_name, data_type FROM duckdb_columns() WHERE table_name = '" + table +
                             "' ORDER BY column_index"))
        out.emplace_back(*row[0], *row[1]);
    return out;
}

TEST(QuoteSqlIdentTest, DoublesInnerQuotes) {
    EXPECT_EQ(quote_sql_ident("Amount"), "\"Amount\"");
    EXPECT_EQ(quote_sql_ident("a\"b"), "\"a\"\"b\"");
}

// Comparison is by exact case, so "amount" stays beside "Amount". In the fifth case the second "A"
// can't become "A_2", which the list already holds, and moves on to "A_3"; the second "A_2" is
// itself a repeat and becomes "A_2_2".
TEST(DedupeColumnNamesTest, NumbersRepeatsAndNeverCollides) {
    struct Case {
        std::vector<std::string> in, out;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{"Amount", "Amount", "Amount"}, {"Amount", "Amount_2", "Amount_3"}},
        {{"Amount", "Amount", "amount"}, {"Amount", "Amount_2", "amount"}},
        // A made name must not take a name that is already in the list, before or after it.
        {{"Amount", "Amount", "Amount_2"}, {"Amount", "Amount_3", "Amount_2"}},
        {{"Amount_2", "Amount", "Amount"}, {"Amount_2", "Amount", "Amount_3"}},
        {{"A", "A", "A_2", "A_2"}, {"A", "A_3", "A_2", "A_2_2"}},
        {{"", ""}, {"", "_2"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Names are changed in place, so each case works on a copy.
        auto names = c.in;
        dedupe_column_names(names);
        EXPECT_EQ(names, c.out);
    }
}

TEST(LooksNumericTest, AcceptsAndRejects) {
    // The currency sign leads, may be followed by a space, and the minus comes after it. Commas
    // are accepted at the start, in the middle and at the end. The pound literal is split in two
    // because a hex escape would otherwise take the "5" as one more digit.
    for (const char* yes : {"12", "-45", "$1,200.50", "\xE2\x82\xAC 300",
                            "\xC2\xA3"
                            "5",
                            "5,", ",5", "$-5", "$ -5", "0.25", "1,2,3"}) {
        EXPECT_TRUE(looks_numeric(yes)) << yes;
    }
    // A decimal point needs digits on both sides, a minus must touch the first digit, and a
    // currency sign may neither follow a minus nor appear twice.
    for (const char* no : {"12.", ".5", "1e5", "5%", "(3)", "+7", "- 5", "-$5", "n/a", "", "$", "-", "1.2.3",
                           "5$", "1 000", "$$5"}) {
        EXPECT_FALSE(looks_numeric(no)) << no;
    }
}

TEST(PoolTableNameTest, Sanitises) {
    EXPECT_EQ(pool_table_name("Sales Data"), "sales_data");
    EXPECT_EQ(pool_table_name("2024 deals"), "t_2024_deals");
    // The accented letter is two bytes in UTF-8 but gives a single underscore.
    EXPECT_EQ(pool_table_name("Caf\xC3\xA9"), "caf_");
    EXPECT_EQ(pool_table_name(""), "t_");
    // An SQL keyword passes through unchanged, so statements that use the table name have to quote
    // it.
    EXPECT_EQ(pool_table_name("Order"), "order");
}

TEST(PoolPathsTest, FileInsideFolder) {
    std::filesystem::path pools = "/data/pools";
    // Hyphens in an id are kept, while the two dots and the slash of "../x" each turn into an
    // underscore.
    EXPECT_EQ(pool_file_path(pools, "0b9c-11"), pools / "0b9c-11.duckdb");
    // An id from outside never reaches another folder.
    EXPECT_EQ(pool_file_path(pools, "../x"), pools / "___x.duckdb");
}

TEST(PoolPathsTest, PoolsDirUnderDataFolder) {
    TempDir dir;
    const char* old = std::getenv("QUORVEL_DATA_DIR");
    // Copied into a string before setenv runs, since the pointer from getenv may no longer be
    // valid after the variable changes.
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("QUORVEL_DATA_DIR", dir.path().c_str(), 1);
    auto pools = pools_dir(AppHandle{});
    ASSERT_TRUE(pools.ok());
    EXPECT_EQ(pools.value(), dir.path() / "pools");
    // Asking for the path doesn't create the folder.
    EXPECT_FALSE(std::filesystem::exists(pools.value()));
    // The environment is shared by the whole test process. A variable that was unset is removed
    // again, because an empty value is not the same as none.
    if (saved) {
        setenv("QUORVEL_DATA_DIR", saved->c_str(), 1);
    } else {
        unsetenv("QUORVEL_DATA_DIR");
    }
}

TEST(MaterialisePoolTableTest, TypesColumnsTrimsAndPads) {
    TempDir dir;
    auto file = dir / "p.duckdb";
    PoolRows rows = {
        {"  x  ", "$1,200.50", "a", "", "extra"},
        {"y", "\xE2\x82\xAC 300", "b"},
        {"z", "-45", "1", ""},
        {"w", "", "2", ""},
        {"v", "12", "3", ""},
    };
    // Four columns against rows of five, three and four cells: the fifth cell of the first row is
    // dropped and the second row is filled up with empty text. "Empty" has no value to judge by
    // and stays text, while the blank in "Amount" doesn't stop that column from being a number.
    auto built = materialise_pool_table(file, "Sales Data", {"Name", "Amount", "Code", "Empty"}, rows);
    ASSERT_TRUE(built.ok()) << built.error().message;
    EXPECT_EQ(built->table_name, "sales_data");
    EXPECT_EQ(built->columns, (std::vector<std::string>{"Name", "Amount", "Code", "Empty"}));
    EXPECT_EQ(built->numeric_columns, std::vector<std::string>{"Amount"});  // Code holds letters too
    EXPECT_EQ(built->row_count, 5u);

    EXPECT_EQ(column_types(file, "sales_data"),
              (std::vector<std::pair<std::string, std::string>>{
                  {"Name", "VARCHAR"}, {"Amount", "DOUBLE"}, {"Code", "VARCHAR"}, {"Empty", "VARCHAR"}}));
    // With no ORDER BY this relies on DuckDB returning rows in insertion order, so got[i] matches
    // rows[i].
    auto got = read_rows(file, "SELECT * FROM sales_data");
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], (Cells{"x", "1200.5", "a", ""}));  // trimmed, cut to four cells; empty text, not NULL
    EXPECT_EQ(got[1], (Cells{"y", "300.0", "b", ""}));   // padded
    EXPECT_EQ(got[2][1], "-45.0");
    EXPECT_EQ(got[3][1], std::nullopt);  // an empty cell of a number column
    EXPECT_EQ(got[4][1], "12.0");
    EXPECT_EQ(table_names(file), std::vector<std::string>{"sales_data"});  // no scratch table left
}

TEST(MaterialisePoolTableTest, AColumnIsANumberOnlyWhenNoneOfItsValuesIsLost) {
    struct Case {
        std::vector<std::string> cells;
        bool numeric;
    };
    // clang-format off
    const std::vector<Case> cases = {
        // One value that does not convert keeps the column's text: nothing becomes NULL.
        {{"$1,200.50", "\xE2\x82\xAC 300", "-45", "n/a", "12"}, false},
        {{"SW1A 1AA", "10001", "94105", "EC1A 1BB"}, false},
        // Leading zeros are part of the value: postal codes, Ids, references.
        {{"00001", "12345", "02139"}, false},
        {{"12", "-007"}, false},
        {{"0,5", "1"}, false},
        // More digits than a DOUBLE holds exactly.
        {{"123456789012345678", "1"}, false},
        {{"0", "0.5", "-0.25", "$0.75", "1,000", "123456789012345"}, true},
    };
    // clang-format on
    for (const auto& c : cases) {
        // A new folder for each case, because every case builds a table called "t" and a second
        // build of the same name in one file fails.
        TempDir dir;
        auto file = dir / "p.duckdb";
        PoolRows rows;
        for (const auto& cell : c.cells)
            rows.push_back({cell});
        auto built = materialise_pool_table(file, "t", {"Value"}, rows);
        ASSERT_TRUE(built.ok()) << built.error().message;
        // There is one column, so an empty list means that it stayed text.
        EXPECT_EQ(built->numeric_columns.empty(), !c.numeric) << c.cells.front();
        // Number columns don't give back their input text ("1,000" is stored as 1000), so only
        // text columns are compared cell by cell.
        if (c.numeric) continue;
        std::vector<Cells> expected;
        for (const auto& cell : c.cells)
            expected.push_back({cell});
        EXPECT_EQ(read_rows(file, "SELECT Value FROM t"), expected);
    }
}

// Without rows nothing shows that a column is a number, so each falls back to text and the table
// is still created.
TEST(MaterialisePoolTableTest, NoRowsGivesTextColumns) {
    TempDir dir;
    auto file = dir / "p.duckdb";
    auto built = materialise_pool_table(file, "t", {"A", "B"}, {});
    ASSERT_TRUE(built.ok()) << built.error().message;
    EXPECT_EQ(built->row_count, 0u);
    EXPECT_TRUE(built->numeric_columns.empty());
    EXPECT_EQ(column_types(file, "t"),
              (std::vector<std::pair<std::string, std::string>>{{"A", "VARCHAR"}, {"B", "VARCHAR"}}));
}

TEST(MaterialisePoolTableTest, KeywordTableAndOddColumnNamesBuild) {
    TempDir dir;
    auto file = dir / "p.duckdb";
    // The three builds share one file, and each adds its table beside the earlier ones.
    for (const char* name : {"Order", "Group", "Case"}) {
        auto built = materialise_pool_table(file, name, {"select", "a\"b", "from"}, {{"1", "x", "y"}});
        ASSERT_TRUE(built.ok()) << name << ": " << built.error().message;
    }
    EXPECT_EQ(table_names(file), (std::vector<std::string>{"case", "group", "order"}));
    auto got = read_rows(file, "SELECT \"select\", \"a\"\"b\", \"from\" FROM \"order\"");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (Cells{"1.0", "x", "y"}));
}

TEST(MaterialisePoolTableTest, EmptyNamesAndNulBytesBecomeColumnsDuckDbTakes) {
    // A live sheet's header may hold anything a cell can: nothing at all, or a NUL byte.
    TempDir dir;
    auto file = dir / "p.duckdb";
    // The explicit lengths matter: built from a plain literal, the strings would end at the NUL
    // and become "a" and "".
    const std::string nul_a("a\0", 2), nul_only("\0", 1);
    auto built = materialise_pool_table(file, "t", {"", nul_a, "a", nul_only}, {{"1", "x", "y", "z"}});
    ASSERT_TRUE(built.ok()) << built.error().message;
    // A name left with nothing takes its position counted from one, hence "column_1" and
    // "column_4". Dropping the NUL turns the second name into "a", so the real "a" after it is the
    // repeat and becomes "a_2".
    const std::vector<std::string> sound = {"column_1", "a", "a_2", "column_4"};
    EXPECT_EQ(built->columns, sound);
    EXPECT_EQ(built->numeric_columns, std::vector<std::string>{"column_1"});
    auto got = read_rows(file, "SELECT column_1, a, a_2, column_4 FROM t");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (Cells{"1.0", "x", "y", "z"}));

    // Names that are sound already are kept exactly.
    std::vector<std::string> kept = {"Name", "column_1", "x y", "Name_2"};
    // "column_1" stands second here and still keeps its number.
    make_column_names_sound(kept);
    EXPECT_EQ(kept, (std::vector<std::string>{"Name", "column_1", "x y", "Name_2"}));
}

TEST(MaterialisePoolTableTest, Failures) {
    TempDir dir;
    auto file = dir / "p.duckdb";
    auto none = materialise_pool_table(file, "t", {}, {{"a"}});
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), make_app_error(codes::kValidation, "query has no columns"));
    EXPECT_FALSE(std::filesystem::exists(file));

    // DuckDB compares column names without regard to case.
    auto clash = materialise_pool_table(file, "t", {"Amount", "Amount", "amount"}, {});
    // Deduplication goes by exact case and leaves "amount" alone, so the first and third names
    // clash only when DuckDB creates the table.
    ASSERT_FALSE(clash.ok());
    EXPECT_EQ(clash.error().code, codes::kDb);
    // rfind from position 0 is a starts-with test: only the prefix is fixed, and DuckDB's own
    // wording after it may vary.
    EXPECT_EQ(clash.error().message.rfind("failed to create table: ", 0), 0u) << clash.error().message;

    ASSERT_TRUE(materialise_pool_table(file, "Deals", {"A"}, {{"1"}}).ok());
    // "Deals" and "deals" both become the table "deals". The second build fails at its last step
    // instead of replacing the first table.
    auto again = materialise_pool_table(file, "deals", {"A"}, {{"2"}});
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message.rfind("failed to finalise table: ", 0), 0u) << again.error().message;
    // The text copy was temporary: a failed build leaves nothing of it in the pool file.
    EXPECT_EQ(table_names(file), (std::vector<std::string>{"deals"}));

    // The parent folder doesn't exist and the build doesn't create it, so opening the file fails.
    auto bad_dir = materialise_pool_table(dir / "missing" / "p.duckdb", "t", {"A"}, {});
    ASSERT_FALSE(bad_dir.ok());
    EXPECT_EQ(bad_dir.error().message.rfind("failed to open pool for import: ", 0), 0u)
        << bad_dir.error().message;
}

std::vector<std::string> numbered_columns(size_t n) {
    std::vector<std::string> names;
    names.reserve(n);
    for (size_t i = 0; i < n; ++i)
        names.push_back("c" + std::to_string(i));
    return names;
}

TEST(MaterialisePoolTableTest, TablesWiderThanAPoolHoldsAreRefusedBeforeTheFileIsTouched) {
    // The limit itself is allowed and one more is refused. The message below spells out 2049 and
    // 2048, so it has to change together with the constant.
    EXPECT_TRUE(check_pool_column_count(kPoolMaxColumns).ok());
    const AppError too_wide =
        make_app_error(codes::kValidation, "too many columns: 2049 (a pool table holds at most 2048)");
    EXPECT_EQ(check_pool_column_count(kPoolMaxColumns + 1).error(), too_wide);

    TempDir dir;
    auto file = dir / "p.duckdb";
    const std::vector<std::string> wide = numbered_columns(kPoolMaxColumns + 1);
    auto materialised = materialise_pool_table(file, "t", wide, {{"1"}});
    ASSERT_FALSE(materialised.ok());
    EXPECT_EQ(materialised.error(), too_wide);
    // The import entry point must apply the same limit. Its row is as wide as the column list, so
    // the column count is the only thing to object to.
    auto imported = import_rows_into_pool(file, "t", wide, {std::vector<std::string>(wide.size(), "1")});
    ASSERT_FALSE(imported.ok());
    EXPECT_EQ(imported.error(), too_wide);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(RebuildPoolTableTest, StartsFromEmptyFile) {
    TempDir dir;
    auto file = dir / "p.duckdb";
    ASSERT_TRUE(materialise_pool_table(file, "Deals", {"A"}, {{"1"}, {"2"}}).ok());
    ASSERT_TRUE(materialise_pool_table(file, "Other", {"B"}, {{"x"}}).ok());
    // DuckDB looks for a write-ahead log under this name when it opens the pool, so a rebuild has
    // to clear it along with the main file.
    testing::write_file(dir / "p.duckdb.wal", "stale");

    // "Deals" already exists, which would make a plain build fail. Here the old file goes first,
    // and "Other" goes with it. The repeated "A" becomes "A_2", and the third cell has no column
    // and is dropped.
    auto rebuilt = rebuild_pool_table(file, "Deals", {"A", "A"}, {{"3", "4", "5"}});
    ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().message;
    EXPECT_EQ(rebuilt->table_name, "deals");
    EXPECT_EQ(rebuilt->columns, (std::vector<std::string>{"A", "A_2"}));
    EXPECT_EQ(rebuilt->row_count, 1u);
    EXPECT_EQ(table_names(file), std::vector<std::string>{"deals"});
    EXPECT_EQ(read_rows(file, "SELECT * FROM deals"), (std::vector<Cells>{{"3.0", "4.0"}}));
}

TEST(RemovePoolFilesTest, IgnoresMissingFiles) {
    TempDir dir;
    testing::write_file(dir / "a.duckdb", "x");
    testing::write_file(dir / "a.duckdb.wal", "x");
    // Only the main path is passed in; the log beside it has to go as well.
    remove_pool_files(dir / "a.duckdb");
    EXPECT_FALSE(std::filesystem::exists(dir / "a.duckdb"));
    EXPECT_FALSE(std::filesystem::exists(dir / "a.duckdb.wal"));
    remove_pool_files(dir / "a.duckdb");  // nothing left: no failure
}

}  // namespace
}  // namespace quorvel
