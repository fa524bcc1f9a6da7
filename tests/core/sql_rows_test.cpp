// Rows described by a column table: the select list comes from the table, each column reads by its
// field's type with the storage-type check, and the same table writes the record as JSON.
#include "core/sql_rows.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

struct Item {
    std::string id;
    std::optional<std::string> note;
    std::int64_t count = 0;
    std::optional<std::int64_t> seen_at;
    bool operator==(const Item&) const = default;
};

const sql_rows::Columns<Item>& item_columns() {
    static const sql_rows::Columns<Item> table{
        sql_rows::column("id", &Item::id),
        sql_rows::column("note", &Item::note),
        sql_rows::column("count", &Item::count),
        sql_rows::column("seen_at", &Item::seen_at),
    };
    return table;
}

TEST(SqlRowsTest, AColumnTableSelectsReadsAndWritesTheSameColumns) {
    auto conn = SqliteConnection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->exec_batch("CREATE TABLE items (id TEXT, note TEXT, count INTEGER, seen_at INTEGER);"
                                 "INSERT INTO items VALUES ('a', NULL, 2, 10), ('b', 'n', 3, NULL);")
                    .ok());
    EXPECT_EQ(item_columns().select_list(), "id, note, count, seen_at");
    auto items = item_columns().select(conn->get(), "FROM items ORDER BY id", {});
    ASSERT_TRUE(items.ok()) << items.error().message;
    EXPECT_EQ(*items, (std::vector<Item>{{"a", std::nullopt, 2, 10}, {"b", "n", 3, std::nullopt}}));
    EXPECT_EQ(json_record::to_compact_text(item_columns().write_json((*items)[1])),
              R"({"id":"b","note":"n","count":3,"seen_at":null})");

    // A stored value of another type fails the whole read, naming the column.
    ASSERT_TRUE(conn->exec_batch("INSERT INTO items VALUES ('c', NULL, 'many', NULL);").ok());
    auto wrong = item_columns().select(conn->get(), "FROM items ORDER BY id", {});
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().code, codes::kDb);
    EXPECT_EQ(wrong.error().message, "Invalid column type Text at index: 2, name: count");
}

}  // namespace
}  // namespace quorvel
