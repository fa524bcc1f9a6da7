// The page's preferences in quorvel.db: kept, replaced and forgotten by key, found again by a new
// connection to the same folder, and refused for keys that are not the page's.
#include "db/page_preferences.h"
#include "db/app_database.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

DbHandle open_preferences_db(const std::filesystem::path& dir) {
    auto conn = open_app_database(dir);
    EXPECT_TRUE(conn.ok());
    return DbHandle(std::move(conn).value());
}

TEST(PagePreferencesTest, KeepsReplacesAndForgetsByKeyAcrossConnections) {
    testing::TempDir dir;
    {
        DbHandle db = open_preferences_db(dir.path());
        ASSERT_TRUE(store_page_preference(db, "quorvel.theme", "dark").ok());
        ASSERT_TRUE(store_page_preference(db, "quorvel.adminMode", "true").ok());
        ASSERT_TRUE(store_page_preference(db, "quorvel.theme", "light").ok());
        ASSERT_TRUE(
            store_page_preference(db, "quorvel.liveSheet", R"({"workbook":"a.xlsx","sheet":"A"})").ok());
        ASSERT_TRUE(store_page_preference(db, "quorvel.liveSheet", std::nullopt).ok());
    }
    DbHandle again = open_preferences_db(dir.path());
    auto kept = load_page_preferences(again);
    ASSERT_TRUE(kept.ok());
    const std::map<std::string, std::string> expected = {{"quorvel.adminMode", "true"},
                                                         {"quorvel.theme", "light"}};
    EXPECT_EQ(*kept, expected);
}

TEST(PagePreferencesTest, RefusesKeysThatAreNotThePagesAndHidesOtherConfiguration) {
    testing::TempDir dir;
    DbHandle db = open_preferences_db(dir.path());
    for (const char* key : {"theme", "quorvel.", "demo.sample_pools_owed", ""}) {
        auto stored = store_page_preference(db, key, "x");
        ASSERT_FALSE(stored.ok()) << key;
        EXPECT_EQ(stored.error().code, codes::kValidation);
    }
    EXPECT_FALSE(store_page_preference(db, "quorvel." + std::string(200, 'k'), "x").ok());
    EXPECT_FALSE(store_page_preference(db, "quorvel.prompts", std::string((1 << 20) + 1, 'v')).ok());
    {
        auto guard = lock_db(db);
        ASSERT_TRUE(guard.ok());
        ASSERT_TRUE(
            db_execute(*guard, "INSERT INTO app_config (key, value) VALUES ('demo.sample_pools_owed', '[]')")
                .ok());
    }
    auto kept = load_page_preferences(db);
    ASSERT_TRUE(kept.ok());
    EXPECT_TRUE(kept->empty());
}

}  // namespace
}  // namespace quorvel
