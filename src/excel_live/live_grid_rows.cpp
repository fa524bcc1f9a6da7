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

LiveGridRows::LiveGridRows(const CompactGrid& grid, std::optional<ExportMetadata> metadata)
    : grid_(grid), metadata_(std::move(metadata)) {
    if (grid.empty()) return;
    for (std::size_t c = 0; c < grid.row_size(0); ++c) {
        auto text = grid.text(0, c);
        headings_.push_back(text ? trimmed_copy(*text) : std::string());
    }
    for (const auto& heading : headings_)
        if (!heading.empty()) columns_.push_back(heading);
    for (std::size_t r = 1; r < grid.size(); ++r)
        if (!grid.blank_row(r)) rows_.push_back(r);
}

bool LiveGridRows::blank(std::size_t row) const {
    const std::size_t r = rows_[row];
    for (std::size_t c = 0; c < grid_.row_size(r) && c < headings_.size(); ++c)
        if (!headings_[c].empty() && !grid_.blank_cell(r, c)) return false;
    return true;
}

void LiveGridRows::select(const std::vector<std::string>& names) {
    selected_.assign(names.size(), {});
    for (std::size_t i = 0; i < names.size(); ++i)
        for (std::size_t c = 0; c < headings_.size(); ++c)
            if (!headings_[c].empty() && headings_[c] == names[i]) selected_[i].push_back(c);
    loaded_.assign(names.size(), nlohmann::json());
}

void LiveGridRows::load(std::size_t row, std::vector<const nlohmann::json*>& values) {
    const std::size_t r = rows_[row];
    const std::size_t size = grid_.row_size(r);
    values.assign(selected_.size(), &null_value());
    for (std::size_t i = 0; i < selected_.size(); ++i) {
        for (auto c = selected_[i].rbegin(); c != selected_[i].rend(); ++c) {
            if (*c >= size) continue;
            if (!grid_.blank_cell(r, *c)) {
                loaded_[i] = grid_.cell(r, *c);
                values[i] = &loaded_[i];
            }
            break;
        }
    }
}

}  // namespace quorvel
