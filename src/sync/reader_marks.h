// What the review makes of a cell the reader marked as something a spreadsheet program did, not the
// user: an error value, a cell under a merged area, a number whose format shows it otherwise, and the
// Id cells that cannot name a record. Kept apart from the comparison rules, which see only values.
#pragma once

#include "salesforce/records.h"
#include "sync/diff_rows.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quorvel {

// Where a cell is, to name it: the member the row loads it as (its index in the loaded values) and
// the column it comes from, and the row's number as the review gives it (index plus 2).
struct MarkedCellPlace {
    std::size_t index = 0;
    const std::string* column = nullptr;
    std::uint64_t row_number = 0;
};

// How the field reads a marked cell.
struct MarkedCellReading {
    enum class Kind : std::uint8_t {
        AsIs,       // nothing marked that decides: the field reads the cell as it is
        Error,      // a row error, `text`
        Unchanged,  // the record's value stands; `text`, when not empty, is said on the row
        Value,      // the field reads `value` in place of the cell
    };
    Kind kind = Kind::AsIs;
    std::string text;
    nlohmann::json value;
};

// `text_field`: the field holds text (string, phone, picklist and the other types whose values are
// themselves). `record`: the record's value of the field, none for a new row.
MarkedCellReading read_marked_reader_cell(const DiffRows& file, const MarkedCellPlace& place,
                                          const SObjectField& field, bool text_field,
                                          const nlohmann::json& cell, const nlohmann::json* record);

// The row error of an Id cell that names no record whatever the org holds: an error value (a marked
// cell, or a text is_error_value_text knows), a formula without its value, and a workbook's number or
// checkbox, which is `not_found` (what a CSV file's text 123 gets once the org has no such record).
// None for any other text, which the org is asked about.
std::optional<std::string> id_cell_error(const DiffRows& file, const MarkedCellPlace& place,
                                         const nlohmann::json& cell, const char* not_found);

// The error of an action column's cell that holds an error value, to log no activity from it.
std::optional<std::string> action_cell_error(const DiffRows& file, const MarkedCellPlace& place,
                                             const nlohmann::json& cell);

}  // namespace quorvel
