// Looking into pools through the describe and preview commands, on pool files in a data folder.
#include "data_pool/duckdb.h"
#include "lib/dispatcher.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quorvel {
namespace {

using testing::TempDir;

class PoolInspectionTest : public ::testing::Test {
  protected:
    PoolInspectionTest() {
        setenv("QUORVEL_DATA_DIR", dir_.path().c_str(), 1);
        register_all_commands(registry_);
        app_.states = std::make_shared<StateRegistry>();
        std::filesystem::create_directories(dir_ / "pools");
        make_pool(
            "p-1",
            "CREATE TABLE \"Accounts\" (\"Name\" VARCHAR, \"Amount\" DOUBLE);"
            "INSERT INTO \"Accounts\" SELECT 'n' || range, CASE WHEN range = 0 THEN NULL ELSE range END "
            "FROM range(600);"
            "CREATE TABLE notes (body VARCHAR); INSERT INTO notes VALUES ('x')");
        make_pool("empty", "SELECT 1");
    }
    ~PoolInspectionTest() override { unsetenv("QUORVEL_DATA_DIR"); }

    void make_pool(const std::string& id, const std::string& sql) {
        auto db = duck::Database::open((dir_ / "pools" / (id + ".duckdb")).string());
        ASSERT_TRUE(db.ok());
        auto conn = duck::Connection::connect(*db);
        ASSERT_TRUE(conn->execute(sql).ok());
    }

    Result<OrderedJson> run(const std::string& name, Json args) {
        CommandCall call;
        call.name = name;
        call.arguments = std::move(args);
        call.app = app_;
        DecodeOutcome decoded = decode_command_params(*registry_.find(name), call);
        EXPECT_TRUE(decoded.context) << decoded.failure;
        if (!decoded.context) return make_app_error(codes::kValidation, decoded.failure);
        return registry_.find(name)->body(*decoded.context);
    }
    Result<OrderedJson> preview(const std::string& table, std::uint64_t limit, std::uint64_t offset,
                                const std::string& pool = "p-1") {
        return run("preview_data_pool_table",
                   {{"poolId", pool}, {"table", table}, {"limit", limit}, {"offset", offset}});
    }

    TempDir dir_;
    CommandRegistry registry_;
    AppHandle app_;
};

TEST_F(PoolInspectionTest, DescribeListsTablesWithoutQualifiers) {
    auto schema = run("describe_data_pool", {{"poolId", "p-1"}});
    ASSERT_TRUE(schema.ok()) << schema.error().message;
    const auto& tables = (*schema)["tables"];
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0]["name"], "Accounts");
    EXPECT_EQ(tables[0]["row_count"], 600);
    EXPECT_EQ(tables[0]["columns"][1]["sql_type"], "DOUBLE");
    EXPECT_EQ(tables[0]["columns"][1]["samples"].size(), 5u);
    EXPECT_FALSE(tables[0].contains("qualifier"));
    EXPECT_EQ(
        (*schema)["tables"][1].dump(),
        R"({"name":"notes","row_count":1,"columns":[{"name":"body","sql_type":"VARCHAR","samples":["x"]}]})");

    EXPECT_EQ(run("describe_data_pool", {{"poolId", "empty"}})->dump(), R"({"tables":[]})");
}

TEST_F(PoolInspectionTest, PagesAreClampedAndTheTableFoundIgnoringCase) {
    // clang-format off
    const std::vector<std::tuple<std::uint64_t, std::uint64_t, size_t>> cases = {  // limit, offset, rows
        {0,     0,   1},
        {10000, 0,   500},
        {100,   550, 50},
        {100,   600, 0},
        {100,   9999, 0},
    };
    // clang-format on
    for (const auto& [limit, offset, rows] : cases) {
        auto page = preview("accounts", limit, offset);
        ASSERT_TRUE(page.ok()) << page.error().message;
        EXPECT_EQ((*page)["table"], "Accounts");
        EXPECT_EQ((*page)["columns"], Json({"Name", "Amount"}));
        EXPECT_EQ((*page)["rows"].size(), rows) << limit << " " << offset;
        EXPECT_EQ((*page)["total_rows"], 600);
    }
    auto first = preview("ACCOUNTS", 2, 0);
    EXPECT_EQ((*first)["rows"].dump(), R"([["n0",""],["n1","1"]])");
    EXPECT_EQ(first->dump().substr(0, 40), R"({"table":"Accounts","columns":["Name","A)");
}

TEST_F(PoolInspectionTest, MissingTablesFilesAndBadIdsAreRefused) {
    auto table = preview("Account", 10, 0);
    ASSERT_FALSE(table.ok());
    EXPECT_EQ(table.error().message, "no table named 'Account' in this pool");

    auto file = preview("notes", 10, 0, "nobody");
    ASSERT_FALSE(file.ok());
    EXPECT_TRUE(file.error().message.starts_with("failed to open pool read-only: ")) << file.error().message;
    auto described = run("describe_data_pool", {{"poolId", "nobody"}});
    EXPECT_EQ(described.error().message, file.error().message);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "pools" / "nobody.duckdb"));

    for (const char* bad : {"../pools/p-1", "p_1", ""}) {
        EXPECT_EQ(run("describe_data_pool", {{"poolId", bad}}).error().message,
                  std::string("invalid pool id '") + bad + "'");
        EXPECT_EQ(preview("notes", 1, 0, bad).error().code, codes::kValidation);
    }
    // Only the pool files remain in the folder: no spill folder outlives its engine.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_ / "pools"))
        ++entries;
    EXPECT_EQ(entries, 2u);
}

}  // namespace
}  // namespace quorvel
