// Reading the links sheet and addressing the cells of live sheets.
#include "excel_live/live_links.h"

#include "core/white_space.h"

#include <limits>

namespace quorvel {
namespace {

constexpr std::array<const char*, 8> kLinkHeadings = {"sheet",        "connection_id", "connection_name",
                                                      "object_name",  "soql",          "pulled_at",
                                                      "record_count", "snapshot_id"};

std::string field_text(const GridRow& row, const std::optional<std::size_t>& column) {
    if (!column || *column >= row.size()) return {};
    return cell_plain_text(row[*column]);
}

}  // namespace

std::string cell_plain_text(const GridCell& cell) {
    if (cell.is_null()) return {};
    if (cell.is_string()) return cell.get<std::string>();
    return cell.dump();
}

std::array<std::optional<std::size_t>, 8> links_header_columns(const Grid& grid) {
    std::array<std::optional<std::size_t>, 8> columns{};
    if (grid.empty()) return columns;
    const GridRow& head = grid.front();
    for (std::size_t k = 0; k < kLinkHeadings.size(); ++k) {
        for (std::size_t i = 0; i < head.size(); ++i) {
            if (trimmed_copy(cell_plain_text(head[i])) == kLinkHeadings[k]) {
                columns[k] = i;
                break;
            }
        }
    }
    return columns;
}

std::uint64_t parse_record_count(const std::string& raw) {
    std::string text = trimmed_copy(raw);
    while (text.size() >= 2 && text.compare(text.size() - 2, 2, ".0") == 0)
        text.erase(text.size() - 2);
    std::size_t i = 0;
    if (!text.empty() && text[0] == '+') i = 1;
    if (i >= text.size()) return 0;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return 0;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

std::vector<LiveLink> read_link_rows(const Grid& grid) {
    std::vector<LiveLink> links;
    if (grid.empty()) return links;
    const auto columns = links_header_columns(grid);
    if (!columns[0]) return links;
    for (std::size_t r = 1; r < grid.size(); ++r) {
        const GridRow& row = grid[r];
        if (*columns[0] >= row.size() || trimmed_copy(cell_plain_text(row[*columns[0]])).empty()) continue;
        LiveLink link;
        link.sheet = field_text(row, columns[0]);
        link.connection_id = field_text(row, columns[1]);
        link.connection_name = field_text(row, columns[2]);
        link.object_name = field_text(row, columns[3]);
        link.soql = field_text(row, columns[4]);
        link.pulled_at = field_text(row, columns[5]);
        link.record_count = parse_record_count(field_text(row, columns[6]));
        link.snapshot_id = field_text(row, columns[7]);
        links.push_back(std::move(link));
    }
    return links;
}

IdIndex index_rows_by_id(const Grid& grid) {
    IdIndex index;
    if (grid.empty()) return index;
    const GridRow& head = grid.front();
    for (std::size_t i = 0; i < head.size(); ++i)
        index.columns[trimmed_copy(cell_plain_text(head[i]))] = i;
    auto id_column = index.columns.find("Id");
    if (id_column == index.columns.end()) return index;
    for (std::size_t r = 1; r < grid.size(); ++r) {
        if (id_column->second >= grid[r].size()) continue;
        std::string text = cell_plain_text(grid[r][id_column->second]);
        if (!text.empty()) index.rows[text] = r + 1;
    }
    return index;
}

std::optional<std::string> cell_address_by_id(const IdIndex& index, const std::string& id,
                                              const std::string& field) {
    auto column = index.columns.find(field);
    auto row = index.rows.find(id);
    if (column == index.columns.end() || row == index.rows.end()) return std::nullopt;
    return column_letters(column->second) + std::to_string(row->second);
}

PositionIndex index_rows_by_position(const Grid& grid) {
    PositionIndex index;
    if (grid.empty()) return index;
    const GridRow& head = grid.front();
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (!head[i].is_string()) continue;
        std::string heading = trimmed_copy(head[i].get_ref<const std::string&>());
        if (!heading.empty()) index.columns[heading] = i;
    }
    for (std::size_t r = 1; r < grid.size(); ++r)
        if (!is_blank_row(grid[r])) index.row_numbers.push_back(r + 1);
    return index;
}

std::optional<std::string> cell_address_by_position(const PositionIndex& index, std::size_t row_number,
                                                    const std::string& field) {
    auto column = index.columns.find(field);
    if (column == index.columns.end() || row_number < 2 || row_number - 2 >= index.row_numbers.size())
        return std::nullopt;
    return column_letters(column->second) + std::to_string(index.row_numbers[row_number - 2]);
}

}  // namespace quorvel
