// The diff's rows over a live sheet's grid.
#include "excel_live/live_grid_rows.h"

#include "core/white_space.h"

namespace quorvel {
namespace {

const nlohmann::json& null_value() {
    static const nlohmann::json value;
    return value;
}

}  // namespace

LiveGridRows::LiveGridRows(const Grid& grid, std::optional<ExportMetadata> metadata)
    : grid_(grid), metadata_(std::move(metadata)) {
    if (grid.empty()) return;
    for (const auto& cell : grid.front())
        headings_.push_back(cell.is_string() ? trimmed_copy(cell.get_ref<const std::string&>())
                                             : std::string());
    for (const auto& heading : headings_)
        if (!heading.empty()) columns_.push_back(heading);
    for (std::size_t r = 1; r < grid.size(); ++r)
        if (!is_blank_row(grid[r])) rows_.push_back(r);
}

bool LiveGridRows::blank(std::size_t row) const {
    const GridRow& cells = grid_[rows_[row]];
    for (std::size_t c = 0; c < cells.size() && c < headings_.size(); ++c)
        if (!headings_[c].empty() && !is_blank_cell(cells[c])) return false;
    return true;
}

void LiveGridRows::select(const std::vector<std::string>& names) {
    selected_.assign(names.size(), {});
    for (std::size_t i = 0; i < names.size(); ++i)
        for (std::size_t c = 0; c < headings_.size(); ++c)
            if (!headings_[c].empty() && headings_[c] == names[i]) selected_[i].push_back(c);
}

void LiveGridRows::load(std::size_t row, std::vector<const nlohmann::json*>& values) {
    const GridRow& cells = grid_[rows_[row]];
    values.assign(selected_.size(), &null_value());
    for (std::size_t i = 0; i < selected_.size(); ++i) {
        for (auto c = selected_[i].rbegin(); c != selected_[i].rend(); ++c) {
            if (*c >= cells.size()) continue;
            if (!is_blank_cell(cells[*c])) values[i] = &cells[*c];
            break;
        }
    }
}

}  // namespace quorvel
