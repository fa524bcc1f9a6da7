// The used area of a sheet and the workbook's shared behaviour: gathering rows into a `CellRange`,
// finding a cell, and reading "A1" references.
#include "import/workbook.h"

#include <algorithm>

namespace quorvel {

std::uint8_t SheetRow::marks_of(std::uint32_t column) const {
    for (const auto& [at, bits] : marks)
        if (at == column) return bits;
    return 0;
}

const std::string* SheetRow::shown_text_of(std::uint32_t column) const {
    for (auto it = shown_texts.rbegin(); it != shown_texts.rend(); ++it)
        if (it->first == column) return &it->second;
    return nullptr;
}

std::string CellArea::name() const {
    return cell_reference(first_row, first_column) + ":" + cell_reference(last_row, last_column);
}

namespace {

// One entry per marked column, in column order; the later of two for one column wins, as its cell does.
void settle_marks(SheetRow& row) {
    auto& marks = row.marks;
    std::stable_sort(marks.begin(), marks.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::uint32_t, std::uint8_t>> unique;
    for (const auto& mark : marks) {
        if (!unique.empty() && unique.back().first == mark.first)
            unique.back() = mark;
        else
            unique.push_back(mark);
    }
    std::erase_if(unique, [](const auto& mark) { return mark.second == 0; });
    marks = std::move(unique);
}

}  // namespace

CellRange::CellRange(std::vector<SheetRow> rows) {
    // Sheets nearly always hold their rows in order, and a sort of a million rows moves each of them.
    const auto by_index = [](const SheetRow& a, const SheetRow& b) { return a.index < b.index; };
    if (!std::is_sorted(rows.begin(), rows.end(), by_index))
        std::stable_sort(rows.begin(), rows.end(), by_index);
    for (auto& row : rows) {
        if (row.cells.empty()) continue;
        if (!rows_.empty() && rows_.back().index == row.index) {
            SheetRow& held = rows_.back();
            // A cell of the later row element that overwrites a marked one takes its marks away.
            if (!held.marks.empty())
                for (const auto& cell : row.cells)
                    held.marks.emplace_back(cell.first, row.marks_of(cell.first));
            for (auto& mark : row.marks)
                held.marks.push_back(mark);
            for (auto& shown : row.shown_texts)
                held.shown_texts.push_back(std::move(shown));
            for (auto& cell : row.cells)
                held.cells.push_back(std::move(cell));
        } else {
            rows_.push_back(std::move(row));
        }
    }
    bool first = true;
    for (auto& row : rows_) {
        auto& cells = row.cells;
        std::stable_sort(cells.begin(), cells.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        // One cell per position: the later one in the file wins.
        std::vector<std::pair<std::uint32_t, Cell>> unique;
        unique.reserve(cells.size());
        for (auto& cell : cells) {
            if (!unique.empty() && unique.back().first == cell.first)
                unique.back() = std::move(cell);
            else
                unique.push_back(std::move(cell));
        }
        cells = std::move(unique);
        if (!row.marks.empty()) settle_marks(row);
        if (first) {
            first_row_ = row.index;
            first_col_ = cells.front().first;
            last_col_ = cells.back().first;
            first = false;
        }
        last_row_ = row.index;
        first_col_ = std::min(first_col_, cells.front().first);
        last_col_ = std::max(last_col_, cells.back().first);
    }
}

const Cell* CellRange::find(std::uint32_t row, std::uint32_t column) const {
    auto it = std::lower_bound(rows_.begin(), rows_.end(), row,
                               [](const SheetRow& r, std::uint32_t index) { return r.index < index; });
    if (it == rows_.end() || it->index != row) return nullptr;
    auto cell = std::lower_bound(it->cells.begin(), it->cells.end(), column,
                                 [](const auto& c, std::uint32_t index) { return c.first < index; });
    if (cell == it->cells.end() || cell->first != column) return nullptr;
    return &cell->second;
}

Result<CellRange> Workbook::read_sheet(std::string_view sheet_name) {
    std::vector<SheetRow> rows;
    QV_TRY_STATUS(for_each_row(sheet_name, [&](SheetRow&& row) -> Status {
        rows.push_back(std::move(row));
        return ok_status();
    }));
    return CellRange(std::move(rows));
}

Status Workbook::for_each_cell(std::string_view sheet_name, const CellVisitor& on_cell) {
    return for_each_row(sheet_name, [&](SheetRow&& row) -> Status {
        CellView view;
        for (const auto& [column, cell] : row.cells)
            if (view_cell(cell, view)) QV_TRY_STATUS(on_cell(row.index, column, view));
        return ok_status();
    });
}

bool Workbook::has_sheet(std::string_view name) const {
    for (const auto& sheet : sheets()) {
        if (sheet.name == name) return true;
    }
    return false;
}

bool parse_cell_reference(std::string_view ref, std::uint32_t& row, std::uint32_t& column) {
    size_t i = 0;
    std::uint64_t col = 0;
    if (i < ref.size() && ref[i] == '$') ++i;
    size_t letters = i;
    while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
        col = col * 26 + static_cast<std::uint64_t>((ref[i] | 0x20) - 'a' + 1);
        if (col > kMaxSheetColumns) return false;
        ++i;
    }
    if (i == letters) return false;
    if (i < ref.size() && ref[i] == '$') ++i;
    std::uint64_t r = 0;
    size_t digits = i;
    while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9') {
        r = r * 10 + static_cast<std::uint64_t>(ref[i] - '0');
        if (r > kMaxSheetRows) return false;
        ++i;
    }
    if (i == digits || i != ref.size() || r == 0) return false;
    row = static_cast<std::uint32_t>(r - 1);
    column = static_cast<std::uint32_t>(col - 1);
    return true;
}

std::string column_letters(std::uint64_t index) {
    std::string out;
    for (;;) {
        out.insert(out.begin(), static_cast<char>('A' + index % 26));
        if (index < 26) break;
        index = index / 26 - 1;
    }
    return out;
}

std::string cell_reference(std::uint32_t row, std::uint32_t column) {
    return column_letters(column) + std::to_string(std::uint64_t{row} + 1);
}

}  // namespace quorvel
