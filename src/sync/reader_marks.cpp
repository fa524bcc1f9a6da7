// The review's reading of cells the reader marked as a spreadsheet program's doing.
#include "sync/reader_marks.h"

#include "core/json_record.h"
#include "core/white_space.h"
#include "import/cell.h"
#include "import/cell_names.h"
#include "sync/field_rules.h"
#include "sync/text_values.h"

namespace quorvel {
namespace {

// "C5": the cell's column letters (of the last column of its name, whose value the row holds) and row.
std::string cell_name(const DiffRows& file, const MarkedCellPlace& place) {
    const auto& columns = file.columns();
    std::size_t at = 0;
    for (std::size_t c = 0; c < columns.size(); ++c)
        if (place.column && columns[c] == *place.column) at = c;
    return column_letters(at) + std::to_string(place.row_number);
}

// "#N/A" as the spreadsheet shows it, whichever way the reader carries it.
std::string error_value_text(const nlohmann::json& cell) {
    if (!cell.is_string()) return json_record::to_compact_text(cell);
    const std::string& text = cell.get_ref<const std::string&>();
    if (auto kind = error_value_of_text(text)) return cell_error_text(*kind);
    return std::string(trim_unicode_white_space(text));
}

std::string error_value_message(const std::string& name, const DiffRows& file, const MarkedCellPlace& place,
                                const nlohmann::json& cell, const char* what) {
    return name + ": cell " + cell_name(file, place) + " holds the error value " + error_value_text(cell) +
           ", " + what;
}

// The text a number cell shows, as a text field reads it: what its format shows, else number_cell_text.
std::optional<std::string> number_as_text(const DiffRows& file, std::size_t index,
                                          const nlohmann::json& cell) {
    if (const std::string* shown = file.shown_text(index)) return *shown;
    if (cell.is_number()) return number_cell_text(cell);
    return std::nullopt;
}

}  // namespace

MarkedCellReading read_marked_reader_cell(const DiffRows& file, const MarkedCellPlace& place,
                                          const SObjectField& field, bool text_field,
                                          const nlohmann::json& cell, const nlohmann::json* record) {
    MarkedCellReading reading;
    const std::uint8_t marks = file.marks(place.index);
    if (marks & cell_mark::kErrorValue) {
        reading.kind = MarkedCellReading::Kind::Error;
        reading.text = error_value_message(field.label, file, place, cell,
                                           "which is no value to send; correct the cell or clear it");
        return reading;
    }
    if (marks & cell_mark::kMergedCover) {
        reading.kind = MarkedCellReading::Kind::Unchanged;
        const std::string* area = file.merged_area(place.index);
        // Said only where the cell would have changed the record: most covered cells are empty, and
        // so is the field of many records.
        const nlohmann::json read = text_field ? cell : normalize_field_value(cell, field.field_type);
        const nlohmann::json current =
            record ? (text_field ? *record : normalize_field_value(*record, field.field_type))
                   : nlohmann::json();
        const bool blank = read.is_null() || (read.is_string() && read.get_ref<const std::string&>().empty());
        const bool blank_record =
            current.is_null() || (current.is_string() && current.get_ref<const std::string&>().empty());
        if (!(blank && blank_record) && !values_equal(read, current))
            reading.text = field.label + ": cell " + cell_name(file, place) + " lies under the merged area " +
                           (area ? *area : std::string("of its column")) +
                           ", so it is left as it is; unmerge the cells to change it";
        return reading;
    }
    // A number shown as a percentage is left to the percent rule, which says what it shows.
    if (text_field && cell.is_number() && !(marks & cell_mark::kPercentFormat)) {
        if (auto text = number_as_text(file, place.index, cell)) {
            reading.kind = MarkedCellReading::Kind::Value;
            reading.value = std::move(*text);
        }
    }
    return reading;
}

std::optional<std::string> id_cell_error(const DiffRows& file, const MarkedCellPlace& place,
                                         const nlohmann::json& cell, const char* not_found) {
    const std::uint8_t marks = file.marks(place.index);
    const std::string name = place.column ? *place.column : std::string("Id");
    // A CSV file's error texts carry no mark: the text is read as the review reads every cell's.
    const bool error_text =
        cell.is_string() && is_error_value_text(trim_unicode_white_space(cell.get_ref<const std::string&>()));
    if ((marks & cell_mark::kErrorValue) || error_text)
        return error_value_message(name, file, place, cell, "not the Id of a record");
    if (marks & cell_mark::kFormulaWithoutValue)
        return name + ": the cell holds the formula `" +
               (cell.is_string() ? cell.get<std::string>() : json_record::to_compact_text(cell)) +
               "` but not its value, which the program that saved the file did not work out; open the file "
               "in a spreadsheet program and save it again";
    // No record's Id is a number: the org would find none by the number's digits.
    if (cell.is_number() || cell.is_boolean()) return std::string(not_found);
    return std::nullopt;
}

std::optional<std::string> action_cell_error(const DiffRows& file, const MarkedCellPlace& place,
                                             const nlohmann::json& cell) {
    if (!(file.marks(place.index) & cell_mark::kErrorValue)) return std::nullopt;
    return error_value_message(*place.column, file, place, cell, "which is no activity to log");
}

}  // namespace quorvel
