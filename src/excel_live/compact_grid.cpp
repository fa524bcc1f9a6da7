// The compact grid and its indexes.
#include "excel_live/compact_grid.h"

#include "core/white_space.h"

#include <algorithm>
#include <cstring>

namespace quorvel {
namespace {

constexpr std::size_t kCompactBlockBytes = 1 << 20;
constexpr unsigned kBlockBits = 21, kPositionBits = 40;

std::size_t compact_varint_size(std::uint64_t value) {
    std::size_t n = 1;
    for (; value >= 0x80; value >>= 7)
        ++n;
    return n;
}

}  // namespace

CompactGrid::CompactGrid() : arena_(std::make_shared<Arena>()) {}

CompactGrid::CompactGrid(const Grid& grid) : CompactGrid() {
    for (const GridRow& row : grid) {
        add_row();
        for (const GridCell& cell : row)
            add_cell(cell);
    }
}

CompactGrid CompactGrid::sharing_arena() const {
    CompactGrid out;
    out.arena_ = arena_;
    return out;
}

std::uint64_t CompactGrid::cell_word(std::size_t row, std::size_t column) const {
    return arena_->cells[rows_[row].first + column];
}

std::string_view CompactGrid::bytes(std::uint64_t word) const {
    const std::size_t block = (word >> kPositionBits) & ((1u << kBlockBits) - 1);
    const std::size_t position = word & ((std::uint64_t(1) << kPositionBits) - 1);
    const char* at = arena_->blocks[block].data() + position;
    switch (static_cast<Kind>(word >> (kBlockBits + kPositionBits))) {
        case kInteger:
        case kUnsigned:
        case kFloat:
            return {at, 8};
        default:
            break;
    }
    std::uint64_t size = 0;
    for (unsigned shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*at++);
        size |= std::uint64_t(byte & 0x7f) << shift;
        if (byte < 0x80) break;
    }
    return {at, static_cast<std::size_t>(size)};
}

GridCell CompactGrid::cell(std::size_t row, std::size_t column) const {
    const std::uint64_t word = cell_word(row, column);
    switch (static_cast<Kind>(word >> (kBlockBits + kPositionBits))) {
        case kNull:
            return nullptr;
        case kFalse:
            return false;
        case kTrue:
            return true;
        case kText:
            return std::string(bytes(word));
        case kInteger: {
            std::int64_t value;
            std::memcpy(&value, bytes(word).data(), 8);
            return value;
        }
        case kUnsigned: {
            std::uint64_t value;
            std::memcpy(&value, bytes(word).data(), 8);
            return value;
        }
        case kFloat: {
            double value;
            std::memcpy(&value, bytes(word).data(), 8);
            return value;
        }
        case kJson: {
            const std::string_view json = bytes(word);
            return GridCell::parse(json.begin(), json.end(), nullptr, false);
        }
    }
    return nullptr;
}

std::optional<std::string_view> CompactGrid::text(std::size_t row, std::size_t column) const {
    const std::uint64_t word = cell_word(row, column);
    if ((word >> (kBlockBits + kPositionBits)) != kText) return std::nullopt;
    return bytes(word);
}

bool CompactGrid::blank_cell(std::size_t row, std::size_t column) const {
    const std::uint64_t word = cell_word(row, column);
    const auto kind = static_cast<Kind>(word >> (kBlockBits + kPositionBits));
    return kind == kNull || (kind == kText && bytes(word).empty());
}

bool CompactGrid::blank_row(std::size_t row) const {
    for (std::size_t c = 0, n = row_size(row); c < n; ++c)
        if (!blank_cell(row, c)) return false;
    return true;
}

Grid CompactGrid::to_grid() const {
    Grid grid(rows_.size());
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        grid[r].reserve(row_size(r));
        for (std::size_t c = 0, n = row_size(r); c < n; ++c)
            grid[r].push_back(cell(r, c));
    }
    return grid;
}

void CompactGrid::add_row() {
    rows_.push_back(Row{arena_->cells.size(), 0});
    row_blocks_ = arena_->blocks.size();
    row_block_size_ = row_blocks_ ? arena_->blocks.back().size() : 0;
}

void CompactGrid::push(std::uint64_t word) {
    arena_->cells.push_back(word);
    ++rows_.back().size;
}

char* CompactGrid::reserve(std::size_t size) {
    // A block never grows past the size it was made with, so the bytes of a cell never move.
    std::vector<std::string>& blocks = arena_->blocks;
    if (blocks.empty() || blocks.back().capacity() - blocks.back().size() < size) {
        blocks.emplace_back();
        blocks.back().reserve(std::max(kCompactBlockBytes, size));
    }
    std::string& block = blocks.back();
    block.resize(block.size() + size);
    return block.data() + block.size() - size;
}

void CompactGrid::add(Kind kind, const void* data, std::size_t size, bool with_length) {
    const std::size_t length_bytes = with_length ? compact_varint_size(size) : 0;
    char* at = reserve(length_bytes + size);
    const std::uint64_t block = arena_->blocks.size() - 1;
    const std::uint64_t position = static_cast<std::uint64_t>(at - arena_->blocks.back().data());
    if (with_length) {
        std::uint64_t rest = size;
        for (; rest >= 0x80; rest >>= 7)
            *at++ = static_cast<char>((rest & 0x7f) | 0x80);
        *at++ = static_cast<char>(rest);
    }
    if (size) std::memcpy(at, data, size);
    push((std::uint64_t(kind) << (kBlockBits + kPositionBits)) | (block << kPositionBits) | position);
}

void CompactGrid::share_last_row(const CompactGrid& other) {
    const std::size_t r = rows_.size() - 1;
    if (other.arena_ != arena_ || r >= other.rows_.size()) return;
    const Row& mine = rows_[r];
    const Row& theirs = other.rows_[r];
    // Only the cells added last can be given back.
    if (mine.size != theirs.size || mine.first + mine.size != arena_->cells.size()) return;
    for (std::size_t c = 0; c < mine.size; ++c) {
        const std::uint64_t a = cell_word(r, c), b = other.cell_word(r, c);
        const auto kind = a >> (kBlockBits + kPositionBits);
        if (kind != b >> (kBlockBits + kPositionBits)) return;
        if (kind > kTrue && bytes(a) != other.bytes(b)) return;
    }
    Arena& arena = *arena_;
    arena.cells.resize(mine.first);
    arena.blocks.resize(row_blocks_);
    if (row_blocks_) arena.blocks.back().resize(row_block_size_);
    rows_[r] = theirs;
}

void CompactGrid::add_null() {
    push(std::uint64_t(kNull) << (kBlockBits + kPositionBits));
}

void CompactGrid::add_bool(bool value) {
    push(std::uint64_t(value ? kTrue : kFalse) << (kBlockBits + kPositionBits));
}

void CompactGrid::add_text(std::string_view text) {
    add(kText, text.data(), text.size(), true);
}

void CompactGrid::add_integer(std::int64_t value) {
    add(kInteger, &value, 8, false);
}

void CompactGrid::add_unsigned(std::uint64_t value) {
    add(kUnsigned, &value, 8, false);
}

void CompactGrid::add_float(double value) {
    add(kFloat, &value, 8, false);
}

void CompactGrid::add_cell(const GridCell& cell) {
    if (cell.is_null()) return add_null();
    if (cell.is_boolean()) return add_bool(cell.get<bool>());
    if (cell.is_string()) return add_text(cell.get_ref<const std::string&>());
    if (cell.is_number_unsigned()) return add_unsigned(cell.get<std::uint64_t>());
    if (cell.is_number_integer()) return add_integer(cell.get<std::int64_t>());
    if (cell.is_number_float()) return add_float(cell.get<double>());
    const std::string text = cell.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    add(kJson, text.data(), text.size(), true);
}

namespace {

std::string compact_plain_text(const CompactGrid& grid, std::size_t row, std::size_t column) {
    if (auto text = grid.text(row, column)) return std::string(*text);
    return cell_plain_text(grid.cell(row, column));
}

}  // namespace

IdIndex index_rows_by_id(const CompactGrid& grid) {
    IdIndex index;
    if (grid.empty()) return index;
    for (std::size_t i = 0, n = grid.row_size(0); i < n; ++i)
        index.columns[trimmed_copy(compact_plain_text(grid, 0, i))] = i;
    auto id_column = index.columns.find("Id");
    if (id_column == index.columns.end()) return index;
    for (std::size_t r = 1; r < grid.size(); ++r) {
        if (id_column->second >= grid.row_size(r)) continue;
        std::string text = compact_plain_text(grid, r, id_column->second);
        if (!text.empty()) index.rows[std::move(text)] = r + 1;
    }
    return index;
}

PositionIndex index_rows_by_position(const CompactGrid& grid) {
    PositionIndex index;
    if (grid.empty()) return index;
    for (std::size_t i = 0, n = grid.row_size(0); i < n; ++i) {
        auto text = grid.text(0, i);
        if (!text) continue;
        std::string heading = trimmed_copy(std::string(*text));
        if (!heading.empty()) index.columns[heading] = i;
    }
    for (std::size_t r = 1; r < grid.size(); ++r)
        if (!grid.blank_row(r)) index.row_numbers.push_back(r + 1);
    return index;
}

}  // namespace quorvel
