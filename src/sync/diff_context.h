// What the steps of one review share: the compared fields and where a row's values of them are, and
// the sheet's values of one row as its fields read them. Used by diff_engine.cpp (the steps of a call),
// diff_cells.cpp (reading a row's cells) and diff_compare.cpp (comparing a row with its record).
#pragma once

#include "import/import_columns.h"
#include "sync/diff_engine.h"
#include "sync/diff_rows.h"
#include "sync/review_checks.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvel::diff_steps {

using Json = nlohmann::json;

struct ComparedField {
    std::string name;  // the field's API name
    const SObjectField* field = nullptr;
    // The column that holds it: the API name, or the field's label when the header gives that.
    std::string column;
    // Types whose values normalise to themselves (the empty text to null): compared in place, without
    // a copy.
    bool kept_as_is = false;
    // A text type: compared as the org stores it (stored_text_form), in place when it already is.
    bool text = false;
    // Date for a date field, DateTime for a date-time field: a date-formatted cell's serial number
    // reads as a date there. Plain for every other field.
    ColumnKind date_kind = ColumnKind::Plain;
    // A date, date-time, time, reference or whole number: a value Salesforce parses, checked before it
    // is sent (see read_as_field_type).
    bool checked = false;
};

ComparedField compared_field(const SObjectField& field, const std::string& column);

// Salesforce's records of one query by Id, each held as its values of the compared fields, in their
// order: only those are ever read, and the parsed objects are much larger.
using Records = std::unordered_map<std::string, std::vector<Json>>;

// What every row of one call is compared against.
struct DiffContext {
    std::vector<ComparedField> compared;
    std::vector<std::string> action_columns;
    std::optional<std::string> id_column;
    // Createable required fields in label order: the candidates of "is required for a new record".
    std::vector<const SObjectField*> required_on_create;
    const BaseSnapshot* base = nullptr;
    DateLocale locale = DateLocale::Iso;
    // Records that more than one row names, and the rows' Ids of another object.
    SharedIds shared_ids;
    ForeignIds* foreign_ids = nullptr;
    // Where a row's loaded values (see selected_names) hold the id, the action columns and the compared
    // fields; the label candidates come first.
    std::size_t id_at = 0, action_at = 0, compared_at = 0;
};

inline constexpr std::array<const char*, 4> kLabelNames = {"Name", "Subject", "CaseNumber", "Title"};

// A row's values of the members the diff reads, in the order of selected_names.
using RowValues = std::vector<const Json*>;

// The members a row is loaded with: the label candidates, the id, the action columns and the compared
// fields' columns; sets the context's positions of them.
std::vector<std::string> selected_names(DiffContext& ctx);

// The row's record id as the cell holds it, without the blanks around it; none when the file has no Id
// column or the cell holds no text.
std::optional<std::string_view> id_text_of(const DiffContext& ctx, const RowValues& row);

// `text` without the white space at its ends, without walking it when its ends are plainly not blank.
std::string_view without_end_blanks(std::string_view text);

// The sheet's normalised values of one row, one per compared field; reused from row to row.
struct SheetValues {
    std::vector<Json> computed;       // values that are not the cell itself
    std::vector<const Json*> values;  // per compared field: the cell, or its entry in `computed`
    // Per compared field: the text a number cell shows, read in the number's place by a text field.
    std::vector<Json> shown;
    // What the row is told about cells left as they are although they differ from the record's values
    // (a spreadsheet program's rewriting of them, the other reading of a cell that reads two ways).
    std::vector<std::string> notes;
};

// normalize_field_value of the cell, in place where that is the value itself, else in `scratch`.
const Json& normalised(const ComparedField& column, const Json& value, Json& scratch);

// Whether the sheet's normalised value agrees with Salesforce's or the base's: a date-time at the
// precision the sheet holds, every other value by values_equal.
bool sheet_agrees(const ComparedField& column, const Json& sheet, const Json& other);

// Reads every compared cell of the row once into `sheet`. `record` is the row's record in Salesforce,
// the compared fields' values in their order (none for a new row); `row_number` names the row's cells.
// Gives the error text of the cells that hold something the field's type cannot read, or none.
std::optional<std::string> read_sheet_values(const DiffContext& ctx, const DiffRows& file,
                                             const RowValues& row, std::uint64_t row_number,
                                             const std::vector<Json>* record, SheetValues& sheet);

// The comparison of one row; `records` is the answer of the query that asked for the row's id (none for
// a row without one).
DiffRow diff_row(DiffContext& ctx, const DiffRows& file, const Records* records, const RowValues& row,
                 std::size_t index, SheetValues& sheet);

}  // namespace quorvel::diff_steps
