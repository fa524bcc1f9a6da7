// The "read" answer read from its text into compact grids: the same grids, cell for cell and type for
// type, as the parsed document gives, whatever the answer's shape.
#include "excel_live/read_answer.h"
#include "excel_live/compact_grid.h"
#include "excel_live/live_sheet.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using nlohmann::json;

// Each cell as its type and text, so 5, 5.0 and "5" stay apart.
json typed(const Grid& grid) {
    json out = json::array();
    for (const GridRow& row : grid) {
        json cells = json::array();
        for (const GridCell& cell : row)
            cells.push_back({static_cast<int>(cell.type()), cell.dump()});
        out.push_back(cells);
    }
    return out;
}

// The grids as the tree reader takes them from the parsed document.
struct TreeGrids {
    Grid links, rows;
    std::optional<Grid> base;
};
TreeGrids tree_grids(const std::string& text) {
    BridgeJson document = BridgeJson::parse(text);
    TreeGrids out;
    if (!document.is_object()) return out;
    auto member = [&](const char* key) {
        auto it = document.find(key);
        return it == document.end() ? BridgeJson() : *it;
    };
    out.links = take_grid(member("links"));
    out.rows = take_grid(member("rows"));
    if (BridgeJson base = member("base"); base.is_array()) out.base = take_grid(std::move(base));
    return out;
}

TEST(ReadAnswerTest, GivesTheGridsOfTheParsedDocumentForEveryShape) {
    // clang-format off
    const char* cases[] = {
        R"({"sheet": "Data", "rows": [["Id", "Name", "N"], ["001A", "Acme", 5], [null, "", true]], "links": null, "base": [["Id"], ["001A"]]})",
        R"({"rows": [[5, -5, 5.0, 2.5e3, 18446744073709551615, -9223372036854775808, false]]})",
        R"({"rows": [["\u00e9t\u00e9", "tab\tand \"quotes\"", "\ud83d\ude00", "", " "]]})",
        R"({"rows": [[], ["a"], []], "base": []})",
        R"({"rows": [], "base": null, "links": []})",
        R"({"rows": null})",
        R"({"base": 5, "rows": [["x"]]})",
        R"({"rows": [["first"]], "base": [["b"]], "rows": [["second"]], "base": null})",
        R"({"extra": {"rows": [[1]], "deep": [[{"a": [1, 2]}]]}, "rows": [["kept"]], "more": [1, [2, {"x": null}]]})",
        R"({"links": [["sheet", "snapshot_id"], ["Data", "s1"]], "rows": [["Id"]]})",
        R"({"rows": [1, ["a"], "b"]})",
        R"({"rows": "one cell"})",
        R"({"rows": {"a": 1}})",
        R"({"rows": [["a", ["nested", 1]], [{"b": 2, "a": [null]}]]})",
        R"({"rows": [[1], 2]})",
        R"({"rows": [[1], {"a": 1}]})",
        R"({"rows": [["Id", "N"], ["a", 5], ["b", 5.0], [null, true], ["c", "x"]], "base": [["Id", "N"], ["a", 5.0], ["b", 5.0], [null, true], ["c", "x", ""], ["extra"]]})",
        R"({"base": [["Id"], ["a"]], "rows": [["Id"], ["a"]]})",
        R"({"rows": [["Id"], ["a"]], "base": [["Id"], ["a"]], "rows": [["Id"], ["b"]]})",
        R"([["not", "an", "object"]])",
        "null",
        "\"text\"",
        R"({})",
    };
    // clang-format on
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        auto read = read_answer_of_text(text);
        ASSERT_TRUE(read.ok()) << read.error().message;
        const TreeGrids expected = tree_grids(text);
        EXPECT_EQ(typed(read->links), typed(expected.links));
        EXPECT_EQ(typed(read->rows.to_grid()), typed(expected.rows));
        ASSERT_EQ(read->base.has_value(), expected.base.has_value());
        if (expected.base) {
            EXPECT_EQ(typed(read->base->to_grid()), typed(*expected.base));
        }
    }
}

TEST(ReadAnswerTest, RefusesTextThatIsNotJsonWithTheParsersWords) {
    for (const char* text : {"", "{\"rows\": [[1,]]}", "{\"rows\": [[1]]} trailing", "{\"rows\": [[\"open"}) {
        SCOPED_TRACE(text);
        std::string expected;
        try {
            const BridgeJson parsed = BridgeJson::parse(text);
            ADD_FAILURE() << parsed.dump();
        } catch (const std::exception& e) {
            expected = std::string("LibreOffice Calc: ") + e.what();
        }
        auto read = read_answer_of_text(text);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().code, codes::kValidation);
        EXPECT_EQ(read.error().message, expected);
    }
}

TEST(ReadAnswerTest, CompactGridHoldsLargeAndManyCellsAsGiven) {
    Grid grid;
    grid.push_back({"Id", "Name", "Note"});
    for (int r = 0; r < 3000; ++r)
        grid.push_back(
            {"id" + std::to_string(r), std::string(700, static_cast<char>('a' + r % 26)), r * 0.5});
    grid.push_back({std::string(3 << 20, 'x'), json{{"k", {1, 2}}}, ""});
    grid.push_back({});
    const CompactGrid compact(grid);
    EXPECT_EQ(typed(compact.to_grid()), typed(grid));
    EXPECT_EQ(compact.text(1, 0), std::optional<std::string_view>("id0"));
    EXPECT_FALSE(compact.text(1, 2).has_value());
    EXPECT_TRUE(compact.blank_cell(3001, 2));
    EXPECT_FALSE(compact.blank_row(3001));
    EXPECT_TRUE(compact.blank_row(3002));
    EXPECT_EQ(compact.row_size(3002), 0u);
}

TEST(ReadAnswerTest, TheCompactSheetReadsAsTheSheetOfTheParsedAnswer) {
    // clang-format off
    const char* cases[] = {
        R"({"rows": [[" Id ", "", "Name", 3], ["001A", "x", "Acme", 1], [null, ""], ["001B"]], "links": [["sheet", "object_name", "soql", "snapshot_id"], ["Other", "Lead", "q0", "s0"], ["Data", "Account", "q1", "s1"]], "base": [["Id"]]})",
        R"({"rows": [[1, null], [null, "content"]]})",
        R"({"rows": [[null, ""], [null]]})",
        R"({"rows": []})",
    };
    // clang-format on
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        auto tree = live_sheet_from_read(BridgeJson::parse(text), "B.xlsx", "Data", std::nullopt,
                                         std::nullopt, 42, /*file_rows=*/false);
        auto compact = compact_live_sheet_from_text(text, "B.xlsx", "Data", std::nullopt, std::nullopt, 42);
        ASSERT_EQ(compact.ok(), tree.ok());
        if (!tree.ok()) {
            EXPECT_EQ(compact.error().message, tree.error().message);
            continue;
        }
        EXPECT_EQ(compact->file.columns, tree->file.columns);
        EXPECT_EQ(compact->file.row_count, tree->file.row_count);
        EXPECT_EQ(compact->file.file_path, tree->file.file_path);
        EXPECT_EQ(compact->file.metadata.has_value(), tree->file.metadata.has_value());
        if (tree->file.metadata) {
            EXPECT_EQ(compact->file.metadata->object_name, tree->file.metadata->object_name);
            EXPECT_EQ(compact->file.metadata->soql, tree->file.metadata->soql);
            EXPECT_EQ(compact->file.metadata->record_count, tree->file.metadata->record_count);
        }
        EXPECT_EQ(compact->link, tree->link);
        EXPECT_EQ(typed(compact->grid.to_grid()), typed(tree->grid));
        EXPECT_EQ(compact->base.has_value(), tree->base.has_value());
    }
}

}  // namespace
}  // namespace quorvel
