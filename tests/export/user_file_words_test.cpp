// What a user reads when a file they named cannot be written: a folder that does not exist, a file
// standing where a folder should be, a name too long for the disk. Every writer says what happened and
// what to do in the same words, never libxlsxwriter's "Usually a permissions error" nor the system's
// bare "No such file or directory (os error 2)".
#include "assistant/charts.h"
#include "data_pool/duckdb.h"
#include "data_pool/pool_export.h"
#include "export/query_export.h"
#include "query/query_bundle.h"
#include "query/query_test_db.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// A one-pixel PNG.
constexpr const char* kPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";

TEST(UserFileWordsTest, EveryWriterSaysWhatHappenedAndWhatToDo) {
    testing::QueryTestDb db;
    testing::TempDir dir;
    testing::write_file(dir / "a-file", "in the way");
    const fs::path pool = dir / "pool.duckdb";
    {
        auto made = duck::Database::open(pool.string());
        ASSERT_TRUE(made.ok());
        auto conn = duck::Connection::connect(made.value());
        ASSERT_TRUE(conn.ok() && conn->execute("CREATE TABLE accounts AS SELECT 1 AS n").ok());
    }
    const std::string long_name = std::string(300, 'r') + ".xlsx";
    const std::string missing_folder = (dir / "missing").string();
    const std::string no_folder =
        "the folder " + missing_folder + " does not exist. Choose a folder that exists, or create it first.";
    const std::string file_in_the_way =
        (dir / "a-file").string() + " is a file, not a folder. Choose a folder to save in.";
    const std::string too_long = "the file name is too long (305 bytes). Choose a shorter name.";

    using Writer = std::function<std::string(const fs::path&)>;
    auto failure_of = [](const Status& status) {
        return status.ok() ? std::string("written") : status.error().message;
    };
    const std::vector<std::pair<std::string, Writer>> writers = {
        {"a query's workbook",
         [&](const fs::path& path) {
             return failure_of(write_xlsx_export(path.string(), {"Id"},
                                                 nlohmann::ordered_json::parse(R"([{"Id":"001"}])"), {}, {}));
         }},
        {"a pool's workbook",
         [&](const fs::path& path) {
             auto exported = export_pool_workbook(pool, path.string());
             return exported.ok() ? std::string("written") : exported.error().message;
         }},
        {"a chart's image",
         [&](const fs::path& path) { return failure_of(save_png_file(path.string(), kPng)); }},
        {"saved queries",
         [&](const fs::path& path) {
             auto exported = export_saved_queries_to_file(db.db(), path, std::nullopt, 1);
             return exported.ok() ? std::string("written") : exported.error().message;
         }},
    };
    for (const auto& [what, write] : writers) {
        SCOPED_TRACE(what);
        for (const auto& [path, words] : std::vector<std::pair<fs::path, std::string>>{
                 {fs::path(missing_folder) / "out.xlsx", no_folder},
                 {dir / "a-file" / "out.xlsx", file_in_the_way},
                 {dir / "a-file" / "deeper" / "out.xlsx", file_in_the_way},
                 {dir / long_name, too_long}}) {
            const std::string message = write(path);
            EXPECT_TRUE(message.ends_with(words)) << message;
            EXPECT_EQ(message.find("Usually a permissions error"), std::string::npos) << message;
            EXPECT_EQ(message.find("(os error"), std::string::npos) << message;
        }
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
}  // namespace quorvel
