// The dashboard row on a migrated database: what a save keeps and refuses, stored texts that do not
// read, the pruning cascade when pools go, the tile count, and the copy kept of an unreadable text.
#include "dashboard/dashboard_store.h"
#include "core/file_write.h"
#include "core/json_record.h"
#include "dashboard_fixture.h"
#include "diagnostics/diagnostics_log.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

namespace jr = json_record;

class DashboardStoreTest : public testing::DashboardFixture {
  protected:
    // Saves through the command; the stored text, or "refused: " and the bridge's complaint.
    std::string save(const std::string& config_text) {
        auto parsed = jr::parse_json_text(config_text);
        if (!parsed.ok()) return "unparsed: " + parsed.error().message;
        auto outcome = runner_->run("save_dashboard_config", jr::Json{{"config", parsed.value()}});
        if (!outcome.decoded) return "refused: " + outcome.decode_failure;
        if (!outcome.ok()) return "failed: " + outcome.error().message;
        return stored();
    }
    std::string get() {
        auto got = runner_->call("get_dashboard_config");
        return got.ok() ? jr::to_compact_text(got.value()) : "failed: " + got.error().message;
    }
    std::string tiles(const std::string& pool_id) {
        auto got = runner_->call("dashboard_tiles_for_pool", jr::Json{{"poolId", pool_id}});
        return got.ok() ? jr::to_compact_text(got.value()) : "failed: " + got.error().message;
    }
};

constexpr const char* kBase =
    R"({"kind":"base","id":"a","label":"A","pool_id":"p1","table":"t","measure":"count","column":null,"filters":[],"format":"number"})";

TEST_F(DashboardStoreTest, SaveKeepsTheWrittenFormAndRefusesWhatDoesNotRead) {
    insert_pool("p1");
    struct Case {
        const char* input;
        const char* expected;  // the stored text, or the start of the refusal
    };
    // clang-format off
    const Case cases[] = {
        {R"({})", R"({"sections":[]})"},
        {R"({"sections":[{"id":"s","title":"S","metrics":[{"label":"A","format":"number","measure":"sum","table":"t","pool_id":"p1","id":"a","kind":"base","filters":[{"op":"eq","column":"c"}]}]}]})",
         R"({"sections":[{"id":"s","title":"S","metrics":[{"kind":"base","id":"a","label":"A","pool_id":"p1","table":"t","measure":"sum","column":null,"filters":[{"column":"c","op":"eq","value":""}],"format":"number"}]}]})"},
        {R"({"sections":[{"id":"s","title":"S","metrics":[{"kind":"base","id":"a","label":"A","pool_id":"p1","table":"t","measure":"count","column":null,"format":"number","extra":{"x":1}}]}],"more":1})",
         R"({"sections":[{"id":"s","title":"S","metrics":[{"kind":"base","id":"a","label":"A","pool_id":"p1","table":"t","measure":"count","column":null,"filters":[],"format":"number"}]}]})"},
        {R"({"sections":[{"id":"s","title":"S","metrics":[{"kind":"derived","id":"d","label":"D","left":"","op":"divide","right":"","format":"percent"}]}]})",
         R"({"sections":[{"id":"s","title":"S","metrics":[{"kind":"derived","id":"d","label":"D","left":"","op":"divide","right":"","format":"percent"}]}]})"},
        {R"({"sections":[{"id":"s","title":"S","metrics":[{"id":"a","label":"A","pool_id":"p1","table":"t","measure":"count","format":"number"}]}]})",
         "refused: invalid args `config` for command `save_dashboard_config`: missing field `kind`"},
        {R"({"sections":[{"id":"s","title":"S","metrics":[{"kind":"Base","id":"a","label":"A","pool_id":"p1","table":"t","measure":"count","format":"number"}]}]})",
         "refused: invalid args `config` for command `save_dashboard_config`: unknown variant `Base`, expected `base` or `derived`"},
        {R"({"sections":[{"id":"s","title":"S","metrics":[{"kind":"base","id":"a","label":"A","pool_id":"p1","table":"t","measure":"median","format":"number"}]}]})",
         "refused: invalid args `config` for command `save_dashboard_config`: unknown variant `median`, expected one of `count`, `sum`, `avg`, `min`, `max`, `count_distinct`"},
        {R"({"sections":[{"id":"s","title":"S","metrics":[{"kind":"base","id":"a","label":"A","label":"B","pool_id":"p1","table":"t","measure":"count","format":"number"}]}]})",
         "refused: invalid args `config` for command `save_dashboard_config`: duplicate field `label`"},
        {R"({"sections":[{"id":"s","title":"S","metrics":[{"kind":"base","kind":"base","id":"a","label":"A","pool_id":"p1","table":"t","measure":"count","format":"number"}]}]})",
         "refused: invalid args `config` for command `save_dashboard_config`: duplicate field `kind`"},
        {R"({"sections":[{"id":"s","title":"S","metrics":[{"kind":"base","id":"a","pool_id":"p1","table":"t","measure":"count","format":"number"}]}]})",
         "refused: invalid args `config` for command `save_dashboard_config`: missing field `label`"},
        {R"({"sections":[["s","S",[]]]})", "refused: invalid args `config` for command `save_dashboard_config`: invalid type: sequence, expected struct Section"},
        {R"({"sections":null})", "refused: invalid args `config` for command `save_dashboard_config`: invalid type: null"},
        {R"({"sections":[{"id":7,"title":"S","metrics":[]}]})", "refused: invalid args `config` for command `save_dashboard_config`: invalid type: integer `7`"},
    };
    // clang-format on
    for (const Case& c : cases) {
        store_raw(R"({"sections":[]})");
        const std::string got = save(c.input);
        if (std::string_view(c.expected).starts_with("refused")) {
            EXPECT_TRUE(got.starts_with(c.expected)) << c.input << "\n" << got;
            EXPECT_EQ(stored(), R"({"sections":[]})") << c.input;
        } else {
            EXPECT_EQ(got, c.expected) << c.input;
            EXPECT_EQ(get(), c.expected) << c.input;
        }
    }
}

TEST_F(DashboardStoreTest, StoredTextThatDoesNotReadIsNoDocumentAndStaysUntouched) {
    insert_pool("p1");
    const std::string valid =
        std::string(R"({"sections":[{"id":"s","title":"S","metrics":[)") + kBase + "]}]}";
    // clang-format off
    const std::string texts[] = {
        "not json",
        valid + " trailing",
        valid + "{}",
        R"({"sections":[{"id":"s","title":"S","metrics":[{"kind":"base","id":"a","label":"A","pool_id":"p1","table":"t","measure":"median","format":"number"}]}]})",
        R"({"sections":[{"id":"s","id":"s2","title":"S","metrics":[]}]})",
        R"({"sections":[{"id":"s","title":"S","metrics":[{"kind":"base","id":"a","label":"A","pool_id":"p1","table":"t","measure":"count","format":"number","format":"currency"}]}]})",
    };
    // clang-format on
    for (const std::string& text : texts) {
        store_raw(text, 5);
        EXPECT_EQ(get(), R"({"sections":[]})") << text;
        EXPECT_EQ(tiles("p1"), "0") << text;
        auto guard = lock_db(db_);
        ASSERT_TRUE(guard.ok());
        EXPECT_TRUE(prune_dashboard_pools(*guard, {"p1"}).ok());
    }
    // The store itself reads the valid text, white space around it allowed.
    store_raw(" " + valid + "\n", 5);
    EXPECT_EQ(tiles("p1"), "1");
}

// P is read by A; B = A / X; C = B + D; D and X read Q. An empty section elsewhere goes too once
// anything is removed.
constexpr const char* kCascade =
    R"({"sections":[)"
    R"({"id":"s1","title":"One","metrics":[)"
    R"({"kind":"derived","id":"C","label":"C","left":"B","op":"add","right":"D","format":"number"},)"
    R"({"kind":"base","id":"A","label":"A","pool_id":"P","table":"t","measure":"count","column":null,"filters":[],"format":"number"}]},)"
    R"({"id":"s2","title":"Two","metrics":[)"
    R"({"kind":"derived","id":"B","label":"B","left":"A","op":"divide","right":"X","format":"percent"},)"
    R"({"kind":"base","id":"D","label":"D","pool_id":"Q","table":"t","measure":"count","column":null,"filters":[],"format":"number"},)"
    R"({"kind":"base","id":"X","label":"X","pool_id":"Q","table":"t","measure":"count","column":null,"filters":[],"format":"number"},)"
    R"({"kind":"derived","id":"E","label":"E","left":"","op":"add","right":"","format":"number"}]},)"
    R"({"id":"s3","title":"Empty","metrics":[]}]})";

constexpr const char* kCascadePruned =
    R"({"sections":[)"
    R"({"id":"s2","title":"Two","metrics":[)"
    R"({"kind":"base","id":"D","label":"D","pool_id":"Q","table":"t","measure":"count","column":null,"filters":[],"format":"number"},)"
    R"({"kind":"base","id":"X","label":"X","pool_id":"Q","table":"t","measure":"count","column":null,"filters":[],"format":"number"},)"
    R"({"kind":"derived","id":"E","label":"E","left":"","op":"add","right":"","format":"number"}]}]})";

TEST_F(DashboardStoreTest, PruningRemovesThePoolsMetricsAndWhatDependsOnThemAcrossSections) {
    insert_pool("P");
    insert_pool("Q");
    store_raw(kCascade, 5);
    EXPECT_EQ(tiles("Q"), "2");
    EXPECT_EQ(tiles("P"), "1");
    EXPECT_EQ(tiles("p"), "0");  // byte for byte

    {
        auto guard = lock_db(db_);
        ASSERT_TRUE(guard.ok());
        ASSERT_TRUE(prune_dashboard_pools(*guard, {"elsewhere"}).ok());
    }
    EXPECT_EQ(stored(), kCascade);  // nothing removed: not rewritten, empty section kept
    EXPECT_EQ(updated_at(), "5");

    {
        auto guard = lock_db(db_);
        ASSERT_TRUE(guard.ok());
        ASSERT_TRUE(prune_dashboard_pools(*guard, {"P"}).ok());
    }
    EXPECT_EQ(stored(), kCascadePruned);
    EXPECT_NE(updated_at(), "5");
}

TEST_F(DashboardStoreTest, ReadingForDisplayPrunesPoolsWithoutARowOfAnyKind) {
    insert_pool("Q", 1700000000, "admin");
    store_raw(kCascade, 5);
    EXPECT_EQ(get(), kCascadePruned);  // P has no row
    EXPECT_EQ(stored(), kCascadePruned);
    store_raw(kCascadePruned, 5);
    EXPECT_EQ(get(), kCascadePruned);
    EXPECT_EQ(updated_at(), "5");
}

TEST_F(DashboardStoreTest, DeletingAPoolOrItsConnectionPrunesTheDashboard) {
    insert_pool("P");
    insert_pool("Q");
    exec("UPDATE data_pools SET connection_id = 'c1' WHERE id = 'Q'");
    exec(
        "INSERT INTO connections (id, name, type, instance_url, client_id, status, created_at, updated_at) "
        "VALUES ('c1', 'Org', 'salesforce', 'https://example.my.salesforce.com', 'k', 'connected', 1, 1)");
    store_raw(kCascade, 5);
    ASSERT_TRUE(runner_->call("delete_data_pool", jr::Json{{"poolId", "P"}}).ok());
    EXPECT_EQ(stored(), kCascadePruned);
    ASSERT_TRUE(runner_->call("delete_connection", jr::Json{{"id", "c1"}}).ok());
    // The derived metric without operands names no removed metric, so it stays.
    EXPECT_EQ(
        stored(),
        R"({"sections":[{"id":"s2","title":"Two","metrics":[)"
        R"({"kind":"derived","id":"E","label":"E","left":"","op":"add","right":"","format":"number"}]}]})");
}

TEST_F(DashboardStoreTest, ASaveOverAnUnreadableTextKeepsACopyOfItFirst) {
    init_diagnostics_log(dir_.path() / "diagnostics.log");
    store_raw(R"({"sections":[{"id":"s","title":"my work", "metrics":[)", 5);
    EXPECT_EQ(get(), R"({"sections":[]})");

    // The copy cannot be written: the save fails and the text stays.
    const std::filesystem::path blocked = dir_.path() / "not-a-folder";
    testing::write_file(blocked, "x");
    Status refused = save_dashboard_config(db_, DashboardConfig{}, blocked);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, "IO_ERROR");
    EXPECT_EQ(stored(), R"({"sections":[{"id":"s","title":"my work", "metrics":[)");

    ASSERT_EQ(save("{}"), R"({"sections":[]})");
    std::vector<std::filesystem::path> copies;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        if (entry.path().filename().string().starts_with("dashboard-config-unreadable-"))
            copies.push_back(entry.path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].extension(), ".json");
    EXPECT_EQ(testing::read_file(copies[0]), R"({"sections":[{"id":"s","title":"my work", "metrics":[)");
    EXPECT_NE(read_diagnostics_text().find(copies[0].filename().string()), std::string::npos);

    // A readable document is simply replaced.
    ASSERT_EQ(save("{}"), R"({"sections":[]})");
    size_t after = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        after += entry.path().filename().string().starts_with("dashboard-config-unreadable-");
    EXPECT_EQ(after, 1u);
}

}  // namespace
}  // namespace quorvel
