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

// csv_field_text of that cell, written into `out` (whose storage is reused).
void csv_element_text(simdjson::dom::element value, std::string& out);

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

  private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, std::vector<std::size_t>, Hash, std::equal_to<>> positions_;
};

}  // namespace quorvel
