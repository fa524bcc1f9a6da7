// A grid held compactly, for a sheet of many rows that a review reads cell by cell: each cell is eight
// bytes (its kind and where its bytes stand) and the texts and numbers lie in blocks of one arena, so a
// 100,000-row sheet costs a few tens of megabytes instead of an object and a string per cell. A cell read
// from it is the same JSON value the grid held (text, null, true/false, the number of the same type, or
// any nested value).
#pragma once

#include "excel_live/live_grid.h"
#include "excel_live/live_links.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

class CompactGrid {
  public:
    CompactGrid();
    explicit CompactGrid(const Grid& grid);
    // An empty grid whose cells go to this grid's arena, so a row of it equal to this grid's row at the
    // same place can be held as that row (`share_last_row`).
    CompactGrid sharing_arena() const;

    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    std::size_t row_size(std::size_t row) const { return rows_[row].size; }
    // Row and column must lie inside the grid.
    GridCell cell(std::size_t row, std::size_t column) const;
    // A text cell's text, read in place; none for a cell of any other kind.
    std::optional<std::string_view> text(std::size_t row, std::size_t column) const;
    // null or the empty text (is_blank_cell).
    bool blank_cell(std::size_t row, std::size_t column) const;
    bool blank_row(std::size_t row) const;
    Grid to_grid() const;

    // Building, row by row: every cell goes to the row added last.
    void add_row();
    void add_null();
    void add_bool(bool value);
    void add_text(std::string_view text);
    void add_integer(std::int64_t value);
    void add_unsigned(std::uint64_t value);
    void add_float(double value);
    void add_cell(const GridCell& cell);
    // When the row added last holds the same cells, of the same types, as `other`'s row at the same
    // place and `other` shares this grid's arena, its cells are given back and it reads as that row.
    void share_last_row(const CompactGrid& other);

  private:
    enum Kind : std::uint8_t { kNull, kFalse, kTrue, kText, kInteger, kUnsigned, kFloat, kJson };
    struct Arena {
        std::vector<std::string> blocks;
        std::deque<std::uint64_t> cells;  // kind (3 bits) | block (21 bits) | position in the block (40 bits)
    };
    struct Row {
        std::size_t first = 0;  // in the arena's cells
        std::size_t size = 0;
    };

    std::uint64_t cell_word(std::size_t row, std::size_t column) const;
    // The bytes of a text or nested value (behind their length) and of a number.
    std::string_view bytes(std::uint64_t word) const;
    char* reserve(std::size_t size);
    void add(Kind kind, const void* data, std::size_t size, bool with_length);
    void push(std::uint64_t word);

    std::shared_ptr<Arena> arena_;
    std::vector<Row> rows_;
    // The arena's blocks when the row added last began, for a give-back.
    std::size_t row_blocks_ = 0, row_block_size_ = 0;
};

IdIndex index_rows_by_id(const CompactGrid& grid);
PositionIndex index_rows_by_position(const CompactGrid& grid);

}  // namespace quorvel
