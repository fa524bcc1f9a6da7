// Columns, text columns, the Id check and the snapshot text of a pull's compact rows.
#include "excel_live/pulled_rows.h"

#include "core/json_record.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <unordered_map>

namespace quorvel {
namespace {

template <typename Int>
void append_integer(std::string& out, Int value) {
    char buffer[24];
    auto done = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, done.ptr);
}

void append_value(std::string& out, const QueryCell& cell) {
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
            json_record::append_json_string(out, {cell.text, cell.length});
            break;
        case QueryCell::Kind::Raw:
            out.append(cell.text, cell.length);
            break;
    }
}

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

std::string pulled_records_json(const QueryRows& rows) {
    auto id = pulled_column(rows, "Id");
    if (!id) return "{}";
    // The last row of each Id, so a repeated Id keeps its later record as the map it replaces did.
    std::unordered_map<std::string_view, std::size_t> last;
    last.reserve(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r)
        last[text_of(rows.cell(r, *id))] = r;
    const auto& names = rows.names();
    std::vector<std::size_t> order(names.size());
    for (std::size_t c = 0; c < order.size(); ++c)
        order[c] = c;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    std::vector<std::string> keys;
    keys.reserve(order.size());
    for (std::size_t c : order) {
        std::string key;
        json_record::append_json_string(key, names[c]);
        keys.push_back(key + ":");
    }

    std::string out;
    out.reserve(rows.text_bytes() + rows.size() * (32 + names.size() * 12) + 2);
    out += '{';
    bool first = true;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::string_view record_id = text_of(rows.cell(r, *id));
        if (last[record_id] != r) continue;
        if (!first) out += ',';
        first = false;
        json_record::append_json_string(out, record_id);
        out += ":{";
        bool first_member = true;
        for (std::size_t k = 0; k < order.size(); ++k) {
            const QueryCell cell = rows.cell(r, order[k]);
            if (cell.kind == QueryCell::Kind::Absent) continue;
            if (!first_member) out += ',';
            first_member = false;
            out += keys[k];
            append_value(out, cell);
        }
        out += '}';
    }
    out += '}';
    return out;
}

}  // namespace quorvel
