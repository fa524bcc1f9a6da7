// The hidden links sheet "Quorvel Links" read back into one `LiveLink` per live sheet, and the cell
// addresses of a record's field: by the record's Id on the hidden base sheet, or by the review's row
// number on the user's data sheet. Pure functions of a grid.
#pragma once

#include "excel_live/live_grid.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvel {

inline constexpr const char* kLinksSheetName = "Quorvel Links";

struct LiveLink {
    std::string sheet;
    std::string connection_id;
    std::string connection_name;
    std::string object_name;
    std::string soql;
    std::string pulled_at;
    std::uint64_t record_count = 0;
    std::string snapshot_id;

    bool operator==(const LiveLink&) const = default;
};

// null: ""; text: itself, untrimmed; anything else: its compact JSON ("true", "250", "12.5").
std::string cell_plain_text(const GridCell& cell);

// The column of each heading "sheet", "connection_id", "connection_name", "object_name", "soql",
// "pulled_at", "record_count", "snapshot_id" (in that order) in the first row, matched trimmed and
// case-sensitively; the leftmost match wins.
std::array<std::optional<std::size_t>, 8> links_header_columns(const Grid& grid);
// One link per following row whose trimmed sheet cell is not empty, in row order.
std::vector<LiveLink> read_link_rows(const Grid& grid);

// "250", " 250 ", "250.0", "+250" give 250; anything else, or a value past 64 bits, gives 0.
std::uint64_t parse_record_count(const std::string& text);

struct IdIndex {
    std::unordered_map<std::string, std::size_t> rows;     // Id cell text -> sheet row number
    std::unordered_map<std::string, std::size_t> columns;  // heading -> column index (rightmost wins)
};
IdIndex index_rows_by_id(const Grid& grid);
std::optional<std::string> cell_address_by_id(const IdIndex& index, const std::string& id,
                                              const std::string& field);

struct PositionIndex {
    std::vector<std::size_t> row_numbers;                  // sheet rows of the non-blank data rows
    std::unordered_map<std::string, std::size_t> columns;  // text headings only
};
PositionIndex index_rows_by_position(const Grid& grid);
// The address of `field` in the review's data row `row_number` (the first non-blank data row is 2).
std::optional<std::string> cell_address_by_position(const PositionIndex& index, std::size_t row_number,
                                                    const std::string& field);

}  // namespace quorvel
