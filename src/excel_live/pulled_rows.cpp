// Columns, text columns, the Id check and the snapshot text of a pull's compact rows.
#include "excel_live/pulled_rows.h"

#include "core/json_record.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace quorvel {
namespace {

std::string_view text_of(const QueryCell& cell) {
    return cell.kind == QueryCell::Kind::Text ? std::string_view(cell.text, cell.length) : std::string_view();
}

}  // namespace

std::optional<std::size_t> pulled_column(const QueryRows& rows, const std::string& name) {
    const auto& names = rows.names();
    auto at = std::find(names.begin(), names.end(), name);
    if (at == names.end()) return std::nullopt;
    return static_cast<std::size_t>(at - names.begin());
}

std::vector<std::size_t> pulled_columns(const QueryRows& rows,
                                        const std::optional<std::vector<std::string>>& select_list) {
    std::vector<std::size_t> out;
    if (select_list && !select_list->empty() && rows.size() > 0) {
        for (const std::string& field : *select_list) {
            auto at = pulled_column(rows, field);
            if (!at || rows.cell(0, *at).kind == QueryCell::Kind::Absent) {
                out.clear();
                break;
            }
            out.push_back(*at);
        }
        if (!out.empty()) return out;
    }
    const auto& names = rows.names();
    for (std::size_t c = 0; c < names.size(); ++c)
        out.push_back(c);
    std::sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    return out;
}

std::vector<std::size_t> pulled_text_columns(const QueryRows& rows, const std::vector<std::size_t>& columns) {
    std::vector<std::size_t> out;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (rows.cell(r, columns[c]).kind == QueryCell::Kind::Text) {
                out.push_back(c);
                break;
            }
        }
    }
    return out;
}

bool every_record_has_id(const QueryRows& rows) {
    auto id = pulled_column(rows, "Id");
    if (!id) return rows.size() == 0;
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (text_of(rows.cell(r, *id)).empty()) return false;
    return true;
}

PulledRecordsWriter::PulledRecordsWriter(const QueryRows& rows)
    : rows_(rows), id_(pulled_column(rows, "Id")) {
    const auto& names = rows.names();
    order_.resize(names.size());
    for (std::size_t c = 0; c < order_.size(); ++c)
        order_[c] = c;
    std::sort(order_.begin(), order_.end(),
              [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    for (std::size_t c : order_) {
        std::string key;
        json_record::append_json_string(key, names[c]);
        keys_.push_back(key + ":");
    }
    if (!id_) return;
    // The last row of each Id, so a repeated Id keeps its later record as the map it replaces did.
    std::unordered_map<std::string_view, std::size_t> last;
    last.reserve(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r)
        last[text_of(rows.cell(r, *id_))] = r;
    last_of_row_.assign(rows.size(), 0);
    for (const auto& [id, row] : last)
        last_of_row_[row] = 1;
}

bool PulledRecordsWriter::next(std::string& out, std::size_t piece_bytes) {
    if (done_) return false;
    const std::size_t start = out.size();
    if (!started_) {
        out += '{';
        started_ = true;
    }
    for (; id_ && row_ < rows_.size() && out.size() - start < piece_bytes; ++row_) {
        if (!last_of_row_[row_]) continue;
        if (!first_) out += ',';
        first_ = false;
        json_record::append_json_string(out, text_of(rows_.cell(row_, *id_)));
        out += ":{";
        bool first_member = true;
        for (std::size_t k = 0; k < order_.size(); ++k) {
            const QueryCell cell = rows_.cell(row_, order_[k]);
            if (cell.kind == QueryCell::Kind::Absent) continue;
            if (!first_member) out += ',';
            first_member = false;
            out += keys_[k];
            append_query_cell_json(out, cell, QueryTextForm::Plain);
        }
        out += '}';
    }
    if (!id_ || row_ >= rows_.size()) {
        out += '}';
        done_ = true;
        return false;
    }
    return true;
}

std::string pulled_records_json(const QueryRows& rows) {
    PulledRecordsWriter writer(rows);
    std::string out;
    while (writer.next(out, std::size_t{1} << 20)) {
    }
    return out;
}

std::size_t pulled_records_json_size(const QueryRows& rows) {
    PulledRecordsWriter writer(rows);
    std::string piece;
    std::size_t size = 0;
    for (bool more = true; more;) {
        piece.clear();
        more = writer.next(piece, std::size_t{1} << 16);
        size += piece.size();
    }
    return size;
}

}  // namespace quorvel
