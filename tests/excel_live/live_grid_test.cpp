// The grid rules of live sheets, as tables of cases.
#include "excel_live/live_grid.h"
#include "excel_live/live_grid_rows.h"
#include "excel_live/live_links.h"
#include "sync/diff_engine.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using nlohmann::json;

Grid grid_of(const char* text) {
    return to_grid(json::parse(text));
}

TEST(LiveGridTest, ToGridShapesEveryKindOfValue) {
    struct Case {
        const char* value;
        const char* grid;
    };
    // clang-format off
    const Case cases[] = {
        {"null", "[]"},
        {"[]", "[]"},
        {"[[1, 2], [3]]", "[[1,2],[3]]"},
        {"[1, [2]]", "[[1,[2]]]"},
        {"\"x\"", "[[\"x\"]]"},
        {"{\"a\": 1}", "[[{\"a\":1}]]"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(json(to_grid(json::parse(c.value))).dump(), c.grid) << c.value;
}

TEST(LiveGridTest, SheetTableTakesHeadingsFromRowOneAndSkipsBlankRows) {
    struct Case {
        const char* grid;
        const char* columns;
        const char* records;
    };
    // clang-format off
    const Case cases[] = {
        {R"([["Id", null, "Name"], ["1", "hidden", "A"]])", R"(["Id","Name"])", R"([{"Id":"1","Name":"A"}])"},
        {R"([[" Name ", "Name"], ["left", "right"]])", R"(["Name","Name"])", R"([{"Name":"right"}])"},
        {R"([["Id"], ["   "], [null], [""], ["2"]])", R"(["Id"])", R"([{"Id":"   "},{"Id":"2"}])"},
        {R"([["Id", "Name"], ["1", ""]])", R"(["Id","Name"])", R"([{"Id":"1","Name":null}])"},
        {R"([["B", "A", 5], ["b", "a", "x", "beyond"]])", R"(["B","A"])", R"([{"A":"a","B":"b"}])"},
        {R"([["Id", "Name"], ["1"]])", R"(["Id","Name"])", R"([{"Id":"1"}])"},
        {R"([])", "[]", "[]"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SheetTable table = sheet_table(grid_of(c.grid));
        EXPECT_EQ(json(table.columns).dump(), c.columns) << c.grid;
        EXPECT_EQ(json(table.records).dump(), c.records) << c.grid;
    }
}

TEST(LiveGridTest, TheDiffReadsTheGridAsSheetTableReadsIt) {
    // Row 3 is blank, row 4 holds content only under no heading, row 5 is short; B and D share a heading.
    const Grid grid = grid_of(R"([[" Id ", "Name", "", "Name ", "Amount"],
                                  ["a1", "Acme", "x", "Acme Ltd", 5],
                                  [null, "", null],
                                  [null, null, "note"],
                                  ["a2", "Beta"],
                                  ["a3", "", "", null, 0]])");
    const SheetTable table = sheet_table(grid);
    const CompactGrid compact(grid);
    LiveGridRows rows(compact, std::nullopt);
    EXPECT_EQ(rows.columns(), table.columns);
    ASSERT_EQ(rows.size(), table.records.size());
    const std::vector<std::string> names = {"Id", "Name", "Amount", "Missing"};
    rows.select(names);
    std::vector<const json*> values;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE(r);
        rows.load(r, values);
        for (std::size_t i = 0; i < names.size(); ++i) {
            const json& record = table.records[r];
            const json expected = record.contains(names[i]) ? record[names[i]] : json();
            EXPECT_EQ(*values[i], expected) << names[i];
        }
        EXPECT_EQ(rows.blank(r), is_blank_row(table.records[r]));
    }
    EXPECT_TRUE(rows.blank(1));
}

TEST(LiveGridTest, CellsCompareByTheirText) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // clang-format off
    const Case cases[] = {
        {"5", "\" 5 \"", true},
        {"2.50", "\"2.5\"", true},
        {"null", "\"\"", true},
        {"true", "\"true\"", true},
        {"1000000", "\"1000000\"", true},
        {"1000000.0", "\"1000000\"", true},
        {"0.1", "\"0.10\"", false},
        {"1e-7", "\"0.0000001\"", true},
        {"45292", "\"45292.0\"", false},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(cells_equal(json::parse(c.a), json::parse(c.b)), c.equal) << c.a << " vs " << c.b;
}

TEST(LiveGridTest, FindsColumnsAndRowsTheWayTheReviewNeedsThem) {
    const Grid grid =
        grid_of(R"([[" Id ", 7, "Name"], ["001000000000001", "A"], [], ["001000000000002AAA", "B"]])");
    EXPECT_EQ(find_column(grid, "Id"), 0u);
    EXPECT_EQ(find_column(grid, " Name"), 2u);
    EXPECT_EQ(find_column(grid, "7"), std::nullopt);  // only text cells are headings
    EXPECT_EQ(find_column(grid, "id"), std::nullopt);
    // The 15-character form on the sheet answers the 18-character id, and the other way round.
    EXPECT_EQ(find_row_by_id(grid, "001000000000001AAA"), 2u);
    EXPECT_EQ(find_row_by_id(grid, "001000000000002"), 4u);
    EXPECT_EQ(find_row_by_id(grid, "001000000000009"), std::nullopt);
    EXPECT_EQ(column_letters(0) + column_letters(25) + column_letters(26) + column_letters(701) +
                  column_letters(702),
              "AZAAZZAAA");
}

TEST(LiveLinksTest, ReadsLinkRowsByTheirHeadings) {
    const Grid grid = grid_of(
        R"([[" snapshot_id ", "Sheet", "sheet", "object_name", "record_count"],
            ["s1", "x", "Accounts", "Account", 250],
            ["", "", "   ", "Contact", "3"],
            ["", "", "Bare"]])");
    const auto links = read_link_rows(grid);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].sheet, "Accounts");
    EXPECT_EQ(links[0].object_name, "Account");
    EXPECT_EQ(links[0].snapshot_id, "s1");
    EXPECT_EQ(links[0].record_count, 250u);
    EXPECT_EQ(links[1].sheet, "Bare");
    EXPECT_EQ(links[1].snapshot_id, "");
    EXPECT_TRUE(read_link_rows(grid_of(R"([["Sheet"], ["Accounts"]])")).empty());
}

TEST(LiveLinksTest, RecordCountsReadOnlyAsWholeUnsignedNumbers) {
    struct Case {
        const char* text;
        std::uint64_t count;
    };
    // clang-format off
    const Case cases[] = {
        {"250", 250}, {" 250 ", 250}, {"250.0", 250}, {"250.0.0", 250}, {"+250", 250},
        {"-1", 0}, {"2.5", 0}, {"abc", 0}, {"", 0}, {"+", 0},
        {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", 0},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(parse_record_count(c.text), c.count) << c.text;
}

TEST(LiveLinksTest, AddressesCellsByIdAndByReviewPosition) {
    const Grid base =
        grid_of(R"([["Id", "Name", "Name"], ["A1", "x", "y"], ["B2", "x", "y"], ["A1", "x", "y"]])");
    const IdIndex by_id = index_rows_by_id(base);
    EXPECT_EQ(cell_address_by_id(by_id, "A1", "Name"), "C4");  // the lower row, the rightmost heading
    EXPECT_EQ(cell_address_by_id(by_id, "B2", "Id"), "A3");
    EXPECT_EQ(cell_address_by_id(by_id, "Z9", "Id"), std::nullopt);

    Grid wide = grid_of(R"([[]])");
    wide[0].resize(27);
    wide[0][26] = "Far";
    wide.push_back(GridRow{"x"});
    wide.push_back(GridRow{nullptr, ""});
    wide.push_back(GridRow{" "});
    const PositionIndex by_position = index_rows_by_position(wide);
    EXPECT_EQ(cell_address_by_position(by_position, 2, "Far"), "AA2");
    EXPECT_EQ(cell_address_by_position(by_position, 3, "Far"), "AA4");  // the blank row moved it up
    EXPECT_EQ(cell_address_by_position(by_position, 1, "Far"), std::nullopt);
    EXPECT_EQ(cell_address_by_position(by_position, 4, "Far"), std::nullopt);
}

}  // namespace
}  // namespace quorvel
