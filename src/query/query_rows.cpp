// Compact query rows and the reply writer.
#include "query/query_rows.h"

#include "core/json_record.h"
#include "core/memory_release.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace quorvel {

using json_record::append_page_json_string;
using json_record::append_page_json_text;

namespace {

namespace dom = simdjson::dom;
// Arena chunks are a few huge pages each, and left uninitialised: every byte is written before it is read.
constexpr std::size_t kArenaChunk = std::size_t{8} << 20;
// The most rows a query's stated total size reserves up front.
constexpr std::uint64_t kMaxExpectedRows = 4'000'000;
// From this stated total size on, fresh memory is faulted in on a thread of its own.
constexpr std::uint64_t kPrefaultRows = 10'000;

}  // namespace

bool QueryRows::prefaults() const {
    return expected_rows_ >= kPrefaultRows;
}

std::size_t QueryRows::column(std::string_view name) {
    auto found = index_.find(name);
    if (found != index_.end()) return found->second;
    names_.emplace_back(name);
    index_.emplace(std::string(name), names_.size() - 1);
    return names_.size() - 1;
}

const char* QueryRows::keep(std::string_view text) {
    // An empty text needs no room, and before the first chunk there is none to point into.
    if (text.empty()) return "";
    if (text.size() > arena_left_) {
        std::size_t size = std::max(kArenaChunk, text.size());
        arena_.push_back(std::unique_ptr<char[]>(new char[size]));
        arena_next_ = arena_.back().get();
        advise_huge_pages(arena_next_, size);
        if (prefaults()) {
            // Only as much as the rest of the rows are expected to hold, by the text of those so far.
            const std::size_t rows = std::max<std::size_t>(row_start_.size(), 1);
            const std::size_t expected =
                expected_rows_ > rows ? text_bytes_ / rows * (expected_rows_ - rows) + text.size() : 0;
            if (expected > 0) arena_prefault_ = BackgroundPrefault(arena_next_, std::min(size, expected));
        }
        arena_left_ = size;
    }
    char* at = arena_next_;
    std::memcpy(at, text.data(), text.size());
    arena_next_ += text.size();
    arena_left_ -= text.size();
    text_bytes_ += text.size();
    return at;
}

void QueryRows::set(std::size_t column, QueryCell cell) {
    const std::size_t start = row_start_.back();
    std::uint32_t& width = row_width_.back();
    if (column >= width) {
        width = static_cast<std::uint32_t>(column + 1);
        cells_.resize(start + width);
    }
    cells_[start + column] = cell;
}

std::size_t QueryRows::leaf_column(std::string_view name) {
    // The records of one query nearly always bring the same members in the same order: the column the
    // previous record had at this place is checked first, and the names are hashed only when it differs.
    const std::size_t place = hint_at_++;
    if (place < hint_.size()) {
        const std::size_t guess = hint_[place];
        if (names_[guess] == name) return guess;
        return hint_[place] = column(name);
    }
    hint_.push_back(column(name));
    return hint_.back();
}

void QueryRows::flatten(dom::object record, std::string& prefix) {
    const std::size_t prefix_size = prefix.size();
    for (dom::key_value_pair member : record) {
        if (member.key == "attributes") continue;
        std::size_t at;
        if (prefix_size == 0) {
            if (member.value.type() == dom::element_type::OBJECT) {
                prefix.assign(member.key);
                flatten(member.value.get_object().value_unsafe(), prefix);
                prefix.clear();
                continue;
            }
            at = leaf_column(member.key);
        } else {
            prefix.resize(prefix_size);
            prefix += '.';
            prefix += member.key;
            if (member.value.type() == dom::element_type::OBJECT) {
                flatten(member.value.get_object().value_unsafe(), prefix);
                prefix.resize(prefix_size);
                continue;
            }
            at = leaf_column(prefix);
            prefix.resize(prefix_size);
        }
        QueryCell cell;
        dom::element value = member.value;
        switch (value.type()) {
            case dom::element_type::STRING: {
                std::string_view text = value.get_string().value_unsafe();
                cell.kind = QueryCell::Kind::Text;
                cell.length = static_cast<std::uint32_t>(text.size());
                cell.text = keep(text);
                break;
            }
            case dom::element_type::INT64:
                cell.kind = QueryCell::Kind::Signed;
                cell.i = value.get_int64().value_unsafe();
                break;
            case dom::element_type::UINT64:
                cell.kind = QueryCell::Kind::Unsigned;
                cell.u = value.get_uint64().value_unsafe();
                break;
            case dom::element_type::DOUBLE:
                cell.kind = QueryCell::Kind::Double;
                cell.d = value.get_double().value_unsafe();
                break;
            case dom::element_type::BOOL:
                cell.kind = value.get_bool().value_unsafe() ? QueryCell::Kind::True : QueryCell::Kind::False;
                break;
            case dom::element_type::NULL_VALUE:
                cell.kind = QueryCell::Kind::Null;
                break;
            default: {
                // A list is copied whole, in the generic form (members of its objects in byte order).
                std::string text = nlohmann::json::parse(simdjson::minify(value)).dump();
                cell.kind = QueryCell::Kind::Raw;
                cell.length = static_cast<std::uint32_t>(text.size());
                cell.text = keep(text);
                break;
            }
        }
        set(at, cell);
    }
}

void QueryRows::reserve_cells(std::size_t cells, std::size_t expected) {
    if (cells <= cells_.capacity()) return;
    std::vector<QueryCell> larger;
    larger.reserve(cells);
    advise_huge_pages(larger.data(), cells * sizeof(QueryCell));
    // Only the cells the query is expected to fill: the room kept beyond them stays unmapped until used.
    BackgroundPrefault prefault;
    if (prefaults() && expected > cells_.size())
        prefault = BackgroundPrefault(larger.data() + cells_.size(),
                                      (std::min(expected, cells) - cells_.size()) * sizeof(QueryCell));
    larger.insert(larger.end(), cells_.begin(), cells_.end());
    cells_prefault_ = std::move(prefault);
    cells_ = std::move(larger);
}

void QueryRows::add_page(dom::array records, std::uint64_t expected_rows) {
    const std::size_t page_rows = records.size();
    if (row_start_.empty() && expected_rows > 0) {
        const auto rows = static_cast<std::size_t>(std::min(expected_rows, kMaxExpectedRows));
        row_start_.reserve(rows);
        row_width_.reserve(rows);
        expected_rows_ = rows;
    }
    std::string prefix;
    for (dom::element record : records) {
        // The table grows by at least half when full; the first rows of a query size it for all of them,
        // from the names one record brings.
        const std::size_t needed = cells_.size() + names_.size() + 64;
        if (needed > cells_.capacity()) {
            std::size_t wanted = std::max(needed, cells_.capacity() + cells_.capacity() / 2);
            std::size_t expected = 0;
            if (row_start_.size() < page_rows && expected_rows > row_start_.size() && !names_.empty()) {
                const auto rows = static_cast<std::size_t>(std::min(expected_rows, kMaxExpectedRows));
                wanted = std::max(wanted, rows * (names_.size() + 1));
                expected = rows * names_.size();
            }
            reserve_cells(wanted, expected);
        }
        row_start_.push_back(cells_.size());
        row_width_.push_back(static_cast<std::uint32_t>(names_.size()));
        cells_.resize(cells_.size() + names_.size());
        hint_at_ = 0;
        if (record.type() == dom::element_type::OBJECT) flatten(record.get_object().value_unsafe(), prefix);
    }
}

QueryCell QueryRows::cell(std::size_t row, std::size_t column) const {
    if (column >= row_width_[row]) return {};
    return cells_[row_start_[row] + column];
}

void append_json_double(std::string& out, double value) {
    char buffer[64];
    char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

namespace {

template <typename Int>
void append_integer(std::string& out, Int value) {
    char buffer[24];
    auto done = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, done.ptr);
}

}  // namespace

void append_query_cell_json(std::string& out, const QueryCell& cell, QueryTextForm form) {
    switch (cell.kind) {
        case QueryCell::Kind::Absent:
        case QueryCell::Kind::Null:
            out += "null";
            break;
        case QueryCell::Kind::False:
            out += "false";
            break;
        case QueryCell::Kind::True:
            out += "true";
            break;
        case QueryCell::Kind::Signed:
            append_integer(out, cell.i);
            break;
        case QueryCell::Kind::Unsigned:
            append_integer(out, cell.u);
            break;
        case QueryCell::Kind::Double:
            append_json_double(out, cell.d);
            break;
        case QueryCell::Kind::Text:
            if (form == QueryTextForm::Page)
                append_page_json_string(out, {cell.text, cell.length});
            else
                json_record::append_json_string(out, {cell.text, cell.length});
            break;
        case QueryCell::Kind::Raw:
            if (form == QueryTextForm::Page)
                append_page_json_text(out, {cell.text, cell.length});
            else
                out.append(cell.text, cell.length);
            break;
    }
}

QueryReplyWriter::QueryReplyWriter(QueryRows rows, std::uint64_t total_size,
                                   std::optional<std::vector<std::string>> requested)
    : rows_(std::move(rows)), total_size_(total_size) {
    chosen_ = requested && !requested->empty();
    if (chosen_) {
        requested_ = std::move(*requested);
        for (const std::string& name : requested_)
            rows_.column(name);
        listed_.assign(rows_.names().size(), false);
        for (const std::string& name : requested_)
            listed_[rows_.column(name)] = true;
    }
    const std::vector<std::string>& names = rows_.names();
    order_.resize(names.size());
    for (std::size_t i = 0; i < order_.size(); ++i)
        order_[i] = i;
    std::sort(order_.begin(), order_.end(),
              [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    keys_.resize(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        append_page_json_string(keys_[i], names[i]);
        keys_[i] += ':';
    }
}

std::size_t QueryReplyWriter::size_hint() const {
    // Every key, quotes around each text, and up to 24 characters for each other value.
    std::size_t key_bytes = 0;
    for (const std::string& key : keys_)
        key_bytes += key.size() + 1;
    return rows_.text_bytes() + rows_.text_bytes() / 16 + rows_.size() * (key_bytes + keys_.size() * 24 + 2) +
           256;
}

bool QueryReplyWriter::next(std::string& out, std::size_t piece_bytes) {
    if (done_) return false;
    const std::size_t stop = out.size() + piece_bytes;
    if (!started_) {
        started_ = true;
        out += "{\"total_size\":";
        append_integer(out, total_size_);
        out += ",\"fetched_count\":";
        append_integer(out, rows_.size());
        out += ",\"records\":[";
    }
    for (; row_ < rows_.size() && out.size() < stop; ++row_) {
        if (row_ > 0) out += ',';
        out += '{';
        bool first = true;
        for (std::size_t column : order_) {
            QueryCell cell = rows_.cell(row_, column);
            if (chosen_ && cell.kind == QueryCell::Kind::Absent && !listed_[column]) continue;
            if (!first) out += ',';
            first = false;
            out += keys_[column];
            append_query_cell_json(out, cell, QueryTextForm::Page);
        }
        out += '}';
    }
    if (row_ < rows_.size()) return true;
    out += "],\"columns\":[";
    if (chosen_) {
        for (std::size_t i = 0; i < requested_.size(); ++i) {
            if (i > 0) out += ',';
            append_page_json_string(out, requested_[i]);
        }
    } else {
        const std::vector<std::string>& names = rows_.names();
        for (std::size_t i = 0; i < order_.size(); ++i) {
            if (i > 0) out += ',';
            append_page_json_string(out, names[order_[i]]);
        }
    }
    out += "]}";
    done_ = true;
    return false;
}

std::string write_query_reply(QueryRows& rows, std::uint64_t total_size,
                              const std::optional<std::vector<std::string>>& requested) {
    QueryReplyWriter writer(std::move(rows), total_size, requested);
    return write_query_reply(writer);
}

std::string write_query_reply(QueryReplyWriter& writer) {
    // Sized from what the rows hold, so that the text is written once instead of being copied as it grows.
    std::string out;
    out.reserve(writer.size_hint());
    advise_huge_pages(out.data(), out.capacity());
    while (writer.next(out, std::numeric_limits<std::size_t>::max() / 2)) {
    }
    return out;
}

}  // namespace quorvel
