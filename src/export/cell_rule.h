// How one value of an exported record becomes a CSV field or a workbook cell. The single-object export
// and the multi-sheet workbook use the same rule, so a file reads back the same whichever wrote it.
#pragma once

#include "core/json_record.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvel {

struct ExportCell {
    enum class Kind { None, Boolean, Number, Text };
    Kind kind = Kind::None;
    bool boolean = false;
    double number = 0;
    std::string text;
};

// The text of a JSON number as the record carries it: integers in decimal digits, other numbers in
// their shortest round-trip form (12.0, 0.5, 1e20).
template <typename J>
std::string export_number_text(const J& value) {
    if (value.is_number_unsigned()) return std::to_string(value.template get<std::uint64_t>());
    if (value.is_number_integer()) return std::to_string(value.template get<std::int64_t>());
    return json_record::number_text(value.template get<double>());
}

// A nested record shows its "Name" when it has a text one, else its compact JSON text.
template <typename J>
std::string export_object_text(const J& value) {
    auto name = value.find("Name");
    if (name != value.end() && name->is_string()) return name->template get<std::string>();
    return json_record::to_compact_text(value);
}

// The cell of one member value; null gives none.
template <typename J>
ExportCell export_value_cell(const J& value) {
    ExportCell cell;
    switch (value.type()) {
        case J::value_t::boolean:
            cell.kind = ExportCell::Kind::Boolean;
            cell.boolean = value.template get<bool>();
            break;
        case J::value_t::number_integer:
        case J::value_t::number_unsigned:
        case J::value_t::number_float:
            cell.kind = ExportCell::Kind::Number;
            cell.number = value.template get<double>();
            cell.text = export_number_text(value);
            break;
        case J::value_t::string:
            cell.kind = ExportCell::Kind::Text;
            cell.text = value.template get<std::string>();
            break;
        case J::value_t::array:
            cell.kind = ExportCell::Kind::Text;
            cell.text = json_record::to_compact_text(value);
            break;
        case J::value_t::object:
            cell.kind = ExportCell::Kind::Text;
            cell.text = export_object_text(value);
            break;
        default:
            break;
    }
    return cell;
}

// The cell of `column` in `record`; a record that is not an object, an absent member and null give none.
template <typename J>
ExportCell export_cell(const J& record, const std::string& column) {
    if (!record.is_object()) return {};
    auto it = record.find(column);
    if (it == record.end()) return {};
    return export_value_cell(*it);
}

// The export columns by name. Walking a record's members once and placing each by name costs far less
// than looking every column up in a record that keeps its members in a list.
class ColumnIndex {
  public:
    explicit ColumnIndex(const std::vector<std::string>& columns) {
        for (size_t i = 0; i < columns.size(); ++i)
            positions_[columns[i]].push_back(i);
    }

    // Calls fn(column position, cell) for every export column that the record gives a value.
    template <typename J, typename Fn>
    void for_each_cell(const J& record, Fn&& fn) const {
        if (!record.is_object()) return;
        for (auto it = record.begin(); it != record.end(); ++it) {
            auto found = positions_.find(it.key());
            if (found == positions_.end() || it->is_null()) continue;
            ExportCell cell = export_value_cell(*it);
            for (size_t position : found->second)
                fn(position, cell);
        }
    }

  private:
    std::unordered_map<std::string, std::vector<size_t>> positions_;
};

// The CSV field text of a cell: booleans as "true" / "false", numbers as their JSON text.
inline std::string csv_field_text(const ExportCell& cell) {
    switch (cell.kind) {
        case ExportCell::Kind::Boolean:
            return cell.boolean ? "true" : "false";
        case ExportCell::Kind::Number:
        case ExportCell::Kind::Text:
            return cell.text;
        case ExportCell::Kind::None:
            break;
    }
    return {};
}

}  // namespace quorvel
