// Paths that name no file: a path argument holding a NUL character is refused when the call is decoded,
// before any command reads or writes under the part before the NUL (which is all the system would see).
#include "core/db_handle.h"
#include "db/app_database.h"
#include "inference/engine.h"
#include "support/command_runner.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quorvel {
namespace {

using testing::TempDir;

TEST(PathArgumentsTest, APathWithANulIsRefusedBeforeAnyCommandRuns) {
    TempDir dir;
    auto conn = open_app_database(dir.path());
    ASSERT_TRUE(conn.ok()) << conn.error().message;
    const DbHandle db(std::move(conn).value());
    testing::CommandRunner runner(db);
    runner.states().manage(std::make_shared<AiState>());

    const TempDir work;
    // "victim.sh" and the NUL: the extension after it is what a check of the name would have seen.
    const std::string victim = (work.path() / "victim.sh").string();
    const std::string cut = victim + std::string(1, '\0') + ".png";
    const std::string at = std::to_string(victim.size());
    struct Case {
        std::string command;
        std::string key;
        Json args;
    };
    const Case cases[] = {
        {"save_png_file", "destPath", {{"destPath", cut}, {"base64Png", "iVBORw0KGgoAAA=="}}},
        {"export_data_pool",
         "destPath",
         {{"poolId", "p-1"}, {"destPath", victim + std::string(1, '\0') + ".xlsx"}}},
        {"export_saved_queries_to_file", "filePath", {{"filePath", victim + std::string(1, '\0') + ".json"}}},
        {"import_saved_queries_from_file", "filePath", {{"filePath", cut}}},
        {"export_query_results",
         "filePath",
         {{"connectionId", "c"},
          {"connectionName", "Org"},
          {"soql", "SELECT Id FROM Account"},
          {"records", Json::array()},
          {"columns", {"Id"}},
          {"filePath", victim + std::string(1, '\0') + ".csv"},
          {"format", "csv"}}},
        {"create_data_pool",
         "filePath",
         {{"name", "x"}, {"filePath", victim + std::string(1, '\0') + ".csv"}}},
        {"add_knowledge_file", "filePath", {{"filePath", cut}, {"scope", "coach"}}},
        {"read_import_file", "filePath", {{"filePath", victim + std::string(1, '\0') + ".xlsx"}}},
        {"compute_sync_diff", "filePath", {{"filePath", victim + std::string(1, '\0') + ".xlsx"}}},
    };
    for (const Case& c : cases) {
        testing::CommandOutcome out = runner.run(c.command, c.args);
        EXPECT_FALSE(out.decoded) << c.command;
        EXPECT_EQ(out.decode_failure, "invalid args `" + c.key + "` for command `" + c.command +
                                          "`: the path holds a NUL character at byte " + at +
                                          ", and no file name can hold one");
    }
    EXPECT_TRUE(std::filesystem::is_empty(work.path()));
}

}  // namespace
}  // namespace quorvel
