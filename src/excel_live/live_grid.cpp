// The grid operations of live sheets.
#include "excel_live/live_grid.h"

#include "core/white_space.h"
#include "sync/record_id.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

namespace quorvel {
namespace {

// The shortest text that reads back as the same double, written without an exponent.
std::string number_text(double value) {
    if (std::isnan(value) || std::isinf(value)) return "null";
    if (value == 0) return "0";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general);
    std::string shortest(buffer, end);
    if (shortest.find_first_of("eE") == std::string::npos) return shortest;
    // Spell the exponent form out in fixed notation with as many digits as the shortest form carries.
    auto [fend, fec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (fec == std::errc()) return std::string(buffer, fend);
    return shortest;
}

}  // namespace

Grid to_grid(const nlohmann::json& value) {
    Grid grid;
    if (value.is_null()) return grid;
    if (value.is_array()) {
        const bool all_arrays =
            std::all_of(value.begin(), value.end(), [](const auto& v) { return v.is_array(); });
        if (all_arrays) {
            for (const auto& row : value)
                grid.emplace_back(row.begin(), row.end());
        } else {
            grid.emplace_back(value.begin(), value.end());
        }
        return grid;
    }
    grid.push_back(GridRow{value});
    return grid;
}

namespace {

GridCell take_cell(nlohmann::ordered_json&& cell) {
    if (cell.is_string()) return GridCell(std::move(cell.get_ref<std::string&>()));
    return GridCell(cell);
}

GridRow take_row(nlohmann::ordered_json&& row) {
    GridRow out;
    out.reserve(row.size());
    for (auto& cell : row)
        out.push_back(take_cell(std::move(cell)));
    row = nullptr;
    return out;
}

}  // namespace

Grid take_grid(nlohmann::ordered_json&& value) {
    Grid grid;
    if (value.is_null()) return grid;
    if (value.is_array()) {
        const bool all_arrays =
            std::all_of(value.begin(), value.end(), [](const auto& v) { return v.is_array(); });
        if (all_arrays) {
            grid.reserve(value.size());
            for (auto& row : value)
                grid.push_back(take_row(std::move(row)));
        } else {
            grid.push_back(take_row(std::move(value)));
        }
        value = nullptr;
        return grid;
    }
    grid.push_back(GridRow{take_cell(std::move(value))});
    return grid;
}

bool is_blank_cell(const GridCell& cell) {
    return cell.is_null() || (cell.is_string() && cell.get_ref<const std::string&>().empty());
}

bool is_blank_row(const GridRow& row) {
    return std::all_of(row.begin(), row.end(), is_blank_cell);
}

nlohmann::json row_record(const std::vector<std::string>& headings, const GridRow& row) {
    // std::map keeps byte order of the headings; a later column with the same heading replaces it.
    std::map<std::string, nlohmann::json> members;
    const std::size_t n = std::min(headings.size(), row.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (headings[i].empty()) continue;
        const GridCell& cell = row[i];
        members[headings[i]] = is_blank_cell(cell) ? nlohmann::json() : cell;
    }
    nlohmann::json out = nlohmann::json::object();
    for (auto& [name, value] : members)
        out[name] = std::move(value);
    return out;
}

SheetTable sheet_table(const Grid& grid, bool with_records) {
    SheetTable table;
    if (grid.empty()) return table;
    std::vector<std::string> headings;
    for (const auto& cell : grid.front())
        headings.push_back(cell.is_string() ? trimmed_copy(cell.get_ref<const std::string&>())
                                            : std::string());
    for (std::size_t r = 1; with_records && r < grid.size(); ++r) {
        if (is_blank_row(grid[r])) continue;
        table.records.push_back(row_record(headings, grid[r]));
    }
    for (auto& heading : headings)
        if (!heading.empty()) table.columns.push_back(heading);
    return table;
}

std::optional<std::size_t> find_column(const Grid& grid, const std::string& name) {
    const std::string wanted = trimmed_copy(name);
    if (grid.empty() || wanted.empty()) return std::nullopt;
    const GridRow& head = grid.front();
    for (std::size_t i = 0; i < head.size(); ++i)
        if (head[i].is_string() && trimmed_copy(head[i].get_ref<const std::string&>()) == wanted) return i;
    return std::nullopt;
}

std::optional<std::size_t> find_row_by_id(const Grid& grid, const std::string& id) {
    auto column = find_column(grid, "Id");
    if (!column) return std::nullopt;
    const std::string key = to_case_safe_id(trimmed_copy(id));
    for (std::size_t r = 1; r < grid.size(); ++r) {
        if (*column >= grid[r].size()) continue;
        const GridCell& cell = grid[r][*column];
        std::string text = cell.is_null()     ? std::string()
                           : cell.is_string() ? cell.get<std::string>()
                                              : cell.dump();
        text = trimmed_copy(text);
        if (text.empty()) continue;
        if (to_case_safe_id(text) == key) return r + 1;
    }
    return std::nullopt;
}

std::string cell_text(const GridCell& cell) {
    if (cell.is_null()) return {};
    if (cell.is_string()) return trimmed_copy(cell.get_ref<const std::string&>());
    if (cell.is_number_integer()) return cell.dump();
    if (cell.is_number()) return number_text(cell.get<double>());
    return cell.dump();
}

bool cells_equal(const GridCell& a, const GridCell& b) {
    return cell_text(a) == cell_text(b);
}

}  // namespace quorvel
