// Pools of one table per sheet: table names, cells, the answer, failures part-way and the task wrapper.
#include "data_pool/sheet_pool_build.h"

#include "data_pool/duckdb.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace quorvel {
namespace {

using testing::TempDir;

// Opens the pool file with a database handle of its own, so that a test reads what the build left
// on disk and not only what it answered. Failures are recorded as test failures and give an empty
// list, which then fails the caller's comparison too, unless that expects no rows.
std::vector<std::vector<std::string>> query_rows(const std::filesystem::path& file, const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    auto db = duck::Database::open(file.string());
    EXPECT_TRUE(db.ok()) << db.error().message;
    // EXPECT_TRUE records the failure but carries on, so this return is what keeps value() below
    // from being called on a failed open.
    if (!db.ok()) return rows;
    // The connection is declared after the database and the result after both, so they are
    // destroyed in the reverse order and the database goes last.
    auto conn = duck::Connection::connect(db.value());
    EXPECT_TRUE(conn.ok());
    auto result = conn->query(sql);
    EXPECT_TRUE(result.ok()) << result.error().message;
    if (!result.ok()) return rows;
    for (std::uint64_t r = 0; r < result->row_count(); ++r) {
        std::vector<std::string> row;
        // text() takes the column before the row. A null cell has no text and becomes "<null>",
        // which keeps it apart from a cell holding an empty string.
        for (std::uint64_t c = 0; c < result->column_count(); ++c)
            row.push_back(result->text(c, r).value_or("<null>"));
        rows.push_back(std::move(row));
    }
    return rows;
}

// The names come sorted, not in the order of creation, so expected lists must be sorted as well.
std::vector<std::string> tables_of(const std::filesystem::path& file) {
    std::vector<std::string> names;
    for (auto& row : query_rows(file, "SELECT table_name FROM duckdb_tables() ORDER BY table_name"))
        names.push_back(row[0]);
    return names;
}

// Leaves query_fields at its default, so a test that cares about the order of a select list sets
// it afterwards. A sheet without parent_field stands for the top object of a view, and the others
// name the field that points to their parent.
ExpandedSheet sheet(std::string object, std::vector<std::string> columns, std::vector<RecordJson> records,
                    std::optional<std::string> parent_field = std::nullopt) {
    ExpandedSheet out;
    out.object_name = std::move(object);
    out.columns = std::move(columns);
    out.records = std::move(records);
    out.parent_field = std::move(parent_field);
    return out;
}

// Three sheets with 2, 1 and 2 records, whose values cover text, a nested object, null, a boolean,
// a fraction and a whole number. Several tests also build it first, just to have old tables in the
// file.
std::vector<ExpandedSheet> account_view() {
    return {
        sheet("Account", {"Id", "Name", "Owner"},
              {{{"Id", "A1"},
                {"Name", "Acme"},
                {"Owner", {{"Name", "Ann"}, {"attributes", {{"type", "User"}}}}}},
               {{"Id", "A2"}, {"Name", "Globex"}, {"Owner", nullptr}}}),
        sheet("Contact", {"Id", "AccountId", "IsActive"},
              {{{"Id", "C1"}, {"AccountId", "A1"}, {"IsActive", true}}}, "AccountId"),
        sheet("Opportunity", {"Id", "AccountId", "Amount"},
              {{{"Id", "O1"}, {"AccountId", "A1"}, {"Amount", 1500.0}},
               {{"Id", "O2"}, {"AccountId", "A2"}, {"Amount", 20}}},
              "AccountId"),
    };
}

// The names already taken are given in lower case, while the answer keeps the capitals of the
// object and the field.
TEST(SheetTableNameTest, PluralThenParentFieldThenCounter) {
    const std::vector<std::string> none;
    EXPECT_EQ(sheet_table_name("Contact", std::nullopt, none), "Contacts");
    // The plain plural is taken, so the parent field is appended to it.
    EXPECT_EQ(sheet_table_name("Contact", "ReportsToId", {"contacts"}), "Contacts_ReportsToId");
    // With both forms taken, the counter goes on the plain plural and not on the name with the
    // parent field. It starts at 2.
    EXPECT_EQ(sheet_table_name("Contact", "ReportsToId", {"contacts", "contacts_reportstoid"}), "Contacts_2");
    // Without a parent field the second step is skipped, and the counter moves past the taken 2 to
    // 3.
    EXPECT_EQ(sheet_table_name("Contact", std::nullopt, {"contacts", "contacts_2"}), "Contacts_3");
    // Only ASCII letters compare without case; the length must match too.
    EXPECT_EQ(sheet_table_name("Contact", std::nullopt, {"contacts_"}), "Contacts");

    // Fills the plain name and every counter from 2 to 999, which makes 999 taken names.
    std::vector<std::string> full = {"contacts"};
    for (int n = 2; n <= 999; ++n)
        full.push_back("contacts_" + std::to_string(n));
    // The search ends after 999 and falls back to the plain plural, so in this one case the answer
    // is a name that is already in the list.
    EXPECT_EQ(sheet_table_name("Contact", std::nullopt, full), "Contacts");
}

TEST(BuildPoolFromSheetsTest, OneTablePerSheetWithTheAnswerOverAll) {
    TempDir dir;
    auto file = dir / "p.duckdb";
    auto built = build_pool_from_sheets(file, account_view());
    ASSERT_TRUE(built.ok()) << built.error().message;
    // The answer names the table of the first sheet, although the columns and the row count cover
    // all three.
    EXPECT_EQ(built->table_name, "accounts");
    // Each column is prefixed with its table, which tells the three Id columns apart. They follow
    // the order of the sheets and, within a sheet, of its columns.
    EXPECT_EQ(built->columns,
              (std::vector<std::string>{"accounts.Id", "accounts.Name", "accounts.Owner", "contacts.Id",
                                        "contacts.AccountId", "contacts.IsActive", "opportunities.Id",
                                        "opportunities.AccountId", "opportunities.Amount"}));
    // The sum over the sheets: 2 accounts, 1 contact and 2 opportunities.
    EXPECT_EQ(built->row_count, 5u);
    EXPECT_EQ(tables_of(file), (std::vector<std::string>{"accounts", "contacts", "opportunities"}));
    // The Owner object was stored as its Name, Ann, while the JSON null became a real SQL NULL and
    // not an empty string.
    EXPECT_EQ(query_rows(file, "SELECT Id, Name, Owner FROM accounts ORDER BY Id"),
              (std::vector<std::vector<std::string>>{{"A1", "Acme", "Ann"}, {"A2", "Globex", "<null>"}}));
    EXPECT_EQ(query_rows(file, "SELECT IsActive FROM contacts"),
              (std::vector<std::vector<std::string>>{{"true"}}));
    // The amounts went in as "1500.0" and "20" and came out as a DOUBLE column.
    EXPECT_EQ(query_rows(file, "SELECT typeof(Amount), sum(Amount)::BIGINT FROM opportunities GROUP BY 1"),
              (std::vector<std::vector<std::string>>{{"DOUBLE", "1520"}}));
}

// The three sheets use up the naming steps in turn: contacts, then contacts_reportstoid, then
// contacts_2 because the other two are taken by that time.
TEST(BuildPoolFromSheetsTest, RepeatedObjectsGetDistinctTables) {
    TempDir dir;
    auto file = dir / "p.duckdb";
    std::vector<ExpandedSheet> sheets = {
        sheet("Contact", {"Id"}, {{{"Id", "C1"}}}),
        sheet("Contact", {"Id", "ReportsToId"}, {{{"Id", "C2"}, {"ReportsToId", "C1"}}}, "ReportsToId"),
        sheet("Contact", {"Id", "ReportsToId"}, {{{"Id", "C3"}, {"ReportsToId", "C2"}}}, "ReportsToId"),
    };
    auto built = build_pool_from_sheets(file, sheets);
    ASSERT_TRUE(built.ok()) << built.error().message;
    EXPECT_EQ(tables_of(file), (std::vector<std::string>{"contacts", "contacts_2", "contacts_reportstoid"}));
    // Here contacts_reportstoid comes before contacts_2, since the answer follows the order of the
    // sheets while the table list above is sorted by name.
    EXPECT_EQ(built->columns, (std::vector<std::string>{"contacts.Id", "contacts_reportstoid.Id",
                                                        "contacts_reportstoid.ReportsToId", "contacts_2.Id",
                                                        "contacts_2.ReportsToId"}));
}

// A dotted column is looked up as one member name and not followed as a path, so "Account.Name"
// stays null even though the record has an Account with a Name.
TEST(BuildPoolFromSheetsTest, MissingMembersDottedFieldsAndNonObjectsAreNull) {
    TempDir dir;
    auto file = dir / "p.duckdb";
    std::vector<ExpandedSheet> sheets = {
        sheet("Case", {"Id", "Account.Name", "Subject"},
              {{{"Id", "500x"}, {"Account", {{"Name", "Acme"}}}},
               RecordJson("not a record"),
               RecordJson(nullptr)}),
    };
    auto built = build_pool_from_sheets(file, sheets);
    ASSERT_TRUE(built.ok()) << built.error().message;
    // The string and the null are not objects, yet each still takes up a row, with null in every
    // column.
    EXPECT_EQ(built->row_count, 3u);
    // The quotes make "Account.Name" one column name instead of a column of a table Account. The
    // two rows without an Id are identical, so their order among themselves does not matter.
    EXPECT_EQ(
        query_rows(file, "SELECT Id, \"Account.Name\", Subject FROM cases ORDER BY Id DESC"),
        (std::vector<std::vector<std::string>>{
            {"500x", "<null>", "<null>"}, {"<null>", "<null>", "<null>"}, {"<null>", "<null>", "<null>"}}));
}

TEST(BuildPoolFromSheetsTest, StartsFromAnEmptyFile) {
    TempDir dir;
    auto file = dir / "p.duckdb";
    // Leaves three tables behind, which the next build has to clear away.
    ASSERT_TRUE(build_pool_from_sheets(file, account_view()).ok());
    // A sheet without records still gets its table, because the columns alone are enough to create
    // it.
    auto again = build_pool_from_sheets(file, {sheet("Lead", {"Id"}, {})});
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(again->row_count, 0u);
    EXPECT_EQ(tables_of(file), (std::vector<std::string>{"leads"}));
}

// An empty list of sheets counts as success: the answer is blank and the old file is deleted, not
// left behind empty.
TEST(BuildPoolFromSheetsTest, NoSheetsRemovesTheFileAndAnswersNothing) {
    TempDir dir;
    auto file = dir / "p.duckdb";
    ASSERT_TRUE(build_pool_from_sheets(file, account_view()).ok());
    auto built = build_pool_from_sheets(file, {});
    ASSERT_TRUE(built.ok());
    EXPECT_EQ(built->table_name, "");
    EXPECT_TRUE(built->columns.empty());
    EXPECT_EQ(built->row_count, 0u);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(BuildPoolFromSheetsTest, AFailingSheetKeepsTheEarlierTablesAndAnswersTheBuilderError) {
    TempDir dir;
    auto file = dir / "p.duckdb";
    ASSERT_TRUE(build_pool_from_sheets(file, account_view()).ok());
    // The second sheet fails because it has no columns. The first is built by then and the third
    // is never reached.
    std::vector<ExpandedSheet> sheets = {sheet("Account", {"Id"}, {{{"Id", "A1"}}}),
                                         sheet("Contact", {}, {{{"Id", "C1"}}}, "AccountId"),
                                         sheet("Lead", {"Id"}, {})};
    auto built = build_pool_from_sheets(file, sheets);
    ASSERT_FALSE(built.ok());
    // The error comes through unchanged, with no mention of the sheet that caused it.
    EXPECT_EQ(built.error(), make_app_error(codes::kValidation, "query has no columns"));
    // The contacts and opportunities of the earlier build are gone too, so this kind of failure
    // comes after the file was emptied. The width check in the next test comes before that.
    EXPECT_EQ(tables_of(file), (std::vector<std::string>{"accounts"}));
}

TEST(BuildPoolFromSheetsTest, ASheetTooWideForAPoolIsRefusedBeforeTheFileIsEmptied) {
    TempDir dir;
    auto file = dir / "p.duckdb";
    ASSERT_TRUE(build_pool_from_sheets(file, account_view()).ok());
    std::vector<std::string> wide;
    // The loop includes the limit itself, so it makes one column too many: 0 to 2048 is 2049
    // names.
    for (size_t i = 0; i <= kPoolMaxColumns; ++i)
        wide.push_back("Field" + std::to_string(i) + "__c");
    // The wide sheet comes last: nothing is built for the sheets before it either.
    std::vector<ExpandedSheet> sheets = {sheet("Lead", {"Id"}, {}), sheet("Case", wide, {{{"Id", "5001"}}})};
    auto built = build_pool_from_sheets(file, sheets);
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error(),
              make_app_error(codes::kValidation, "too many columns: 2049 (a pool table holds at most 2048)"));
    // All three tables of the earlier build are still there, which shows that the widths of all
    // sheets are checked before the file is touched.
    EXPECT_EQ(tables_of(file), (std::vector<std::string>{"accounts", "contacts", "opportunities"}));
}

// In the first check, name and ID match without regard to case and keep the record's spelling,
// Owner.Name matches on the part before the dot, and Missing matches nothing and is dropped. Extra
// is in no select list and goes to the end, so no column is lost.
TEST(BuildPoolFromSheetsTest, EachSheetTakesItsQuerysOrderAndItsObjectsDescribe) {
    // Members come in byte order of their names; the select list spells them its own way.
    EXPECT_EQ(columns_in_query_order({"Amount", "Extra", "Id", "Name", "Owner"},
                                     {"name", "ID", "Owner.Name", "Missing", "Amount"}),
              (std::vector<std::string>{"Name", "Id", "Owner", "Amount", "Extra"}));

    TempDir dir;
    auto file = dir / "p.duckdb";
    std::vector<std::string> described;
    // Stands in for the org's describe call. It notes each object name it is asked for and gives
    // the same four fields every time, without AccountId.
    PoolDescribe describe = [&](const std::string& object_name) -> Result<DescribeResponse> {
        described.push_back(object_name);
        DescribeResponse reply;
        reply.name = object_name;
        for (auto [name, type] : std::vector<std::pair<const char*, const char*>>{
                 {"Id", "id"}, {"Name", "string"}, {"Amount", "currency"}, {"CloseDate", "date"}}) {
            SObjectField field;
            field.name = name;
            field.field_type = type;
            reply.fields.push_back(std::move(field));
        }
        return reply;
    };
    // The columns are in byte order, as members come from a record, so the order found in the
    // table can only stem from the select list set next.
    ExpandedSheet deals = sheet("Opportunity", {"Amount", "CloseDate", "Id", "Name"},
                                {{{"Id", "006A"}, {"Name", "Big"}, {"Amount", 20}, {"CloseDate", nullptr}}});
    deals.query_fields = {"Id", "Name", "CloseDate", "Amount"};
    // A sheet without records (its columns are then its select list) still gets its typed table.
    ExpandedSheet none = sheet("Opportunity", {"AccountId", "Id", "Amount", "CloseDate"}, {}, "AccountId");
    none.query_fields = none.columns;
    // The first sheet takes opportunities and the second falls back to its parent field, which
    // gives opportunities_accountid.
    auto built = build_pool_from_sheets(file, {deals, none}, describe);
    ASSERT_TRUE(built.ok()) << built.error().message;
    // One describe call per sheet, in sheet order, even when two sheets share an object.
    EXPECT_EQ(described, (std::vector<std::string>{"Opportunity", "Opportunity"}));
    // CloseDate becomes a DATE although its only value is null, and the sheet without records has
    // typed columns too, so the types come from the describe and not from the data. AccountId is
    // not described and ends up as VARCHAR.
    EXPECT_EQ(query_rows(file,
                         "SELECT table_name, column_name, data_type FROM duckdb_columns() WHERE NOT internal "
                         "ORDER BY table_name, "
                         "column_index"),
              (std::vector<std::vector<std::string>>{{"opportunities", "Id", "VARCHAR"},
                                                     {"opportunities", "Name", "VARCHAR"},
                                                     {"opportunities", "CloseDate", "DATE"},
                                                     {"opportunities", "Amount", "DOUBLE"},
                                                     {"opportunities_accountid", "AccountId", "VARCHAR"},
                                                     {"opportunities_accountid", "Id", "VARCHAR"},
                                                     {"opportunities_accountid", "Amount", "DOUBLE"},
                                                     {"opportunities_accountid", "CloseDate", "DATE"}}));
    // The amount went in as the whole number 20 and reads back as 20.0, because the described type
    // made the column a DOUBLE.
    EXPECT_EQ(query_rows(file, "SELECT * FROM opportunities"),
              (std::vector<std::vector<std::string>>{{"006A", "Big", "<null>", "20.0"}}));
}

// The type is chosen for a whole column. In Large the value 5 would fit a DOUBLE, but
// 123456789012345678 would not survive it, so both are kept as text. Exact holds only the two
// limits and stays a DOUBLE.
TEST(BuildPoolFromSheetsTest, AnIntegerADoubleCannotHoldExactlyKeepsItsDigits) {
    TempDir dir;
    auto file = dir / "p.duckdb";
    // 2^53 and its negative are the largest a DOUBLE holds exactly; one past them would be rounded.
    ExpandedSheet numbers =
        sheet("Account", {"Exact", "Large", "Negative", "Unsigned"},
              {{{"Exact", 9007199254740992LL},
                {"Large", 123456789012345678LL},
                {"Negative", -9007199254740993LL},
                {"Unsigned", 18446744073709551615ULL}},
               {{"Exact", -9007199254740992LL}, {"Large", 5}, {"Negative", 1}, {"Unsigned", 1}}});
    auto built = build_pool_from_sheets(file, {numbers});
    ASSERT_TRUE(built.ok()) << built.error().message;
    EXPECT_EQ(
        query_rows(file,
                   "SELECT column_name, data_type FROM duckdb_columns() WHERE table_name = 'accounts' "
                   "ORDER BY column_index"),
        (std::vector<std::vector<std::string>>{
            {"Exact", "DOUBLE"}, {"Large", "VARCHAR"}, {"Negative", "VARCHAR"}, {"Unsigned", "VARCHAR"}}));
    // Sorting by Exact puts the row with 2^53 first, which is the one with the long numbers. They
    // come back digit for digit.
    EXPECT_EQ(query_rows(file, "SELECT Large, Negative, Unsigned FROM accounts ORDER BY Exact DESC"),
              (std::vector<std::vector<std::string>>{
                  {"123456789012345678", "-9007199254740993", "18446744073709551615"}, {"5", "1", "1"}}));
}

TEST(RunPoolBuildTaskTest, RunsTheBuildAndReportsADeadTask) {
    TempDir dir;
    // Without a third argument the task runs the real build.
    auto built = run_pool_build_task(dir / "p.duckdb", account_view());
    ASSERT_TRUE(built.ok()) << built.error().message;
    EXPECT_EQ(built->row_count, 5u);

    // An error the build returns passes through the task as it is, without the prefix that a dead
    // task gets.
    auto failing = run_pool_build_task(dir / "p.duckdb", {sheet("Account", {}, {})});
    ASSERT_FALSE(failing.ok());
    EXPECT_EQ(failing.error().message, "query has no columns");

    // The third argument replaces the build, here with one that throws, so the paths of the
    // wrapper can be tested without breaking a real build.
    auto dead = run_pool_build_task(
        dir / "p.duckdb", {},
        [](const std::filesystem::path&, const std::vector<ExpandedSheet>&) -> Result<RebuiltPoolTable> {
            throw std::runtime_error("boom");
        });
    // The exception must not leave the wrapper. It arrives as an ordinary error result with the
    // inference code.
    ASSERT_FALSE(dead.ok());
    EXPECT_EQ(dead.error().code, codes::kInference);
    // rfind with position 0 can match only at the start, so this tests for a prefix. The
    // exception's own text is merely searched for, and the wording around it is left open.
    EXPECT_EQ(dead.error().message.rfind("pool build task failed: ", 0), 0u) << dead.error().message;
    EXPECT_NE(dead.error().message.find("boom"), std::string::npos) << dead.error().message;
}

}  // namespace
}  // namespace quorvel
