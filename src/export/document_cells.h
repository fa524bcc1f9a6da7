// The export cell rule (cell_rule.h) for records read in place from a parsed request, so that an export
// of many records writes its file without first copying them into a tree.
#pragma once

#include "export/cell_rule.h"

#include <simdjson.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvel {

// The cell of one member value, as export_value_cell gives it for the same value in a tree; null gives
// none.
ExportCell export_element_cell(simdjson::dom::element value);

// The export columns by name, for walking each record's members once.
class DocumentColumnIndex {
  public:
    explicit DocumentColumnIndex(const std::vector<std::string>& columns) {
        for (std::size_t i = 0; i < columns.size(); ++i)
            positions_[columns[i]].push_back(i);
    }

    // Calls fn(column position, value) for every export column the record gives a value that is not
    // null.
    template <typename Fn>
    void for_each_value(simdjson::dom::object record, Fn&& fn) const {
        for (simdjson::dom::key_value_pair member : record) {
            auto found = positions_.find(member.key);
            if (found == positions_.end() || member.value.is_null()) continue;
            for (std::size_t position : found->second)
                fn(position, member.value);
        }
    }

    // The column positions of a member name; null when it is no export column.
    const std::vector<std::size_t>* positions(std::string_view key) const {
        auto found = positions_.find(key);
        return found == positions_.end() ? nullptr : &found->second;
    }

  private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, std::vector<std::size_t>, Hash, std::equal_to<>> positions_;
};

// The values of one record by export column. The records of one result list their members in the same
// order, so a member name is compared with the name at its place in the previous record and looked up
// by hash only when it differs.
class DocumentRow {
  public:
    explicit DocumentRow(const std::vector<std::string>& columns);

    // Takes the values of `record`; absent and null members leave their columns empty.
    void fill(simdjson::dom::object record);
    bool has(std::size_t column) const { return filled_[column] != 0; }
    simdjson::dom::element value(std::size_t column) const { return values_[column]; }

  private:
    struct Seen {
        std::string key;
        const std::vector<std::size_t>* positions = nullptr;
    };
    DocumentColumnIndex index_;
    std::vector<Seen> seen_;
    std::vector<simdjson::dom::element> values_;
    std::vector<unsigned char> filled_;
};

// Appends the CSV field of a member value that is not null, quoted where it needs it; the same text
// as append_csv_field(out, csv_field_text(export_element_cell(value))).
void append_csv_element(std::string& out, simdjson::dom::element value);

}  // namespace quorvel
