// The reviewed rows the push tests hand to a push: a new row with its values, a modified row with its
// record's id and changes.
#pragma once

#include "sync/sync_records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

inline DiffRow new_row(std::uint64_t row_number, nlohmann::json values) {
    DiffRow row;
    row.row_number = row_number;
    row.status = RowStatus::New;
    row.new_values = std::move(values);
    return row;
}

inline DiffRow modified_row(std::uint64_t row_number, std::optional<std::string> id,
                            std::vector<FieldChange> changes) {
    DiffRow row;
    row.row_number = row_number;
    row.status = RowStatus::Modified;
    row.id = std::move(id);
    row.changes = std::move(changes);
    return row;
}

}  // namespace quorvel
