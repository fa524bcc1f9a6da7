// Reading a row's cells as their fields read them: the reader's marks (a formula without its value, a
// percent format, a decimal comma), a date-formatted cell's serial, the type's own reading, and what
// spreadsheet programs make of values the user never touched.
#include "core/json_record.h"
#include "core/utf8.h"
#include "core/white_space.h"
#include "import/cell.h"
#include "sync/diff_context.h"
#include "sync/field_rules.h"
#include "sync/field_types.h"
#include "sync/reader_marks.h"
#include "sync/sheet_values.h"
#include "sync/text_values.h"

namespace quorvel::diff_steps {
namespace {

const Json& null_cell() {
    static const Json null_value;
    return null_value;
}

ColumnKind date_kind_of(std::string_view type) {
    if (type == "date") return ColumnKind::Date;
    if (type == "datetime") return ColumnKind::DateTime;
    return ColumnKind::Plain;
}

bool normalises_to_itself(std::string_view type) {
    if (is_number_field_type(type) || is_text_field_type(type)) return false;
    for (std::string_view special : {"boolean", "date", "datetime", "time", "reference"})
        if (type == special) return false;
    return true;
}

// Something the user typed that the field cannot hold: not a cleared cell, so never a change to null. A
// text field's all-blank text is a clearing.
bool is_unreadable(const ComparedField& column, const Json& cell, const Json& normalised) {
    if (!normalised.is_null() || cell.is_null() || column.text) return false;
    return !(cell.is_string() && cell.get_ref<const std::string&>().empty());
}

std::string cell_text(const Json& cell) {
    return cell.is_string() ? cell.get<std::string>() : json_record::to_compact_text(cell);
}

// A cell that reads two ways (a percent-formatted number, a number with a full stop and a comma in a
// decimal-comma file): when one reading is the record's value, the cell is that value, untouched.
struct TwoReadings {
    const ComparedField& column;
    const Json* salesforce;  // the record's value, not normalised; none for a new row
    Json& value;
    bool& read;
    std::vector<std::string>& notes;

    // Whether `reading` is the record's value; when it is, takes it.
    bool take_if_current(double reading) const {
        if (!salesforce) return false;
        Json scratch;
        if (!values_equal(Json(reading), normalised(column, *salesforce, scratch))) return false;
        value = reading;
        read = true;
        return true;
    }
};

// What the reader saw of a cell beyond its value that decides how the field reads it: a formula saved
// without its value, a number shown as a percentage, a number written with a decimal comma. When one of
// them gives the field's value, sets `value` and `read`; gives the error text of a cell that cannot be
// read so (a formula without its value, a percentage in a field that holds none, a number that reads two
// ways and neither as the record's value).
std::optional<std::string> read_marked_cell(const TwoReadings& readings_of, DecimalMark decimal_mark,
                                            std::uint8_t marks, const Json& cell) {
    const SObjectField& field = *readings_of.column.field;
    readings_of.read = false;
    if (marks & cell_mark::kFormulaWithoutValue)
        return field.label + ": the cell holds the formula `" + cell_text(cell) +
               "` but not its value, which the program that saved the file did not work out; open the file "
               "in a spreadsheet program and save it again";
    if ((marks & cell_mark::kPercentFormat) && cell.is_number()) {
        auto number = percent_cell_number(cell.get<double>());
        if (!number) return std::nullopt;
        const std::string shown = shortest_positional(*number) + "%";
        const bool percent_field = field.field_type == "percent";
        // A percent format put on a column of untouched values: the value under the format is the
        // record's.
        if (!(percent_field && readings_of.take_if_current(*number)) &&
            readings_of.take_if_current(cell.get<double>())) {
            readings_of.notes.push_back(field.label + ": the cell shows " + shown + "; its value " +
                                        shortest_positional(cell.get<double>()) +
                                        " is what Salesforce holds, so it is left as it is");
            return std::nullopt;
        }
        if (readings_of.read) return std::nullopt;
        if (!percent_field)
            return field.label + ": the cell shows " + shown + ", but " + field.name +
                   " is not a percent field; type the number itself";
        readings_of.value = *number;
        readings_of.read = true;
        return std::nullopt;
    }
    if (decimal_mark != DecimalMark::Point && cell.is_string() && is_number_field_type(field.field_type)) {
        const std::string& text = cell.get_ref<const std::string&>();
        const std::vector<double> readings = decimal_comma_readings(text);
        // In a column written with decimal commas, the comma's reading (which comes first) is the one.
        if (decimal_mark == DecimalMark::Comma && readings.size() > 1) {
            readings_of.value = readings[0];
            readings_of.read = true;
            return std::nullopt;
        }
        // A text that reads one way is left to the field's own reading, which keeps long integers whole.
        if (readings.size() == 1 && !normalize_field_value(cell, field.field_type).is_null())
            return std::nullopt;
        // A text of which one reading is the record's value is that value, untouched; the row says so
        // when that is not the decimal comma's reading.
        for (std::size_t i = 0; readings.size() > 1 && i < readings.size(); ++i) {
            if (!readings_of.take_if_current(readings[i])) continue;
            if (i > 0)
                readings_of.notes.push_back(field.label + ": `" + text + "` reads as " +
                                            shortest_positional(readings[0]) + " or as " +
                                            shortest_positional(readings[i]) + "; Salesforce holds " +
                                            shortest_positional(readings[i]) + ", so it is left as it is");
            return std::nullopt;
        }
        if (readings.size() > 1)
            return field.label + ": `" + text + "` reads as " + shortest_positional(readings[0]) + " or as " +
                   shortest_positional(readings[1]) + "; write it without a thousands separator";
        if (readings.size() == 1) {
            readings_of.value = readings[0];
            readings_of.read = true;
        }
    }
    return std::nullopt;
}

// What a spreadsheet program made of a text or number field's value: the sheet's value when it is only
// that, left as the record's value with a note; the error of an error value, or of a text field's value
// in scientific form, that is not the record's; none when the value is the user's.
std::optional<std::string> read_rewritten_value(const ComparedField& column, const Json& cell,
                                                const Json* salesforce, SheetValues& sheet, std::size_t i) {
    if (!cell.is_string() && !(column.text && cell.is_number())) return std::nullopt;
    const Json& value = *sheet.values[i];
    // Most cells are the record's value as it is.
    if (salesforce && salesforce->is_string() && value.is_string() &&
        salesforce->get_ref<const std::string&>() == value.get_ref<const std::string&>())
        return std::nullopt;
    const std::string_view typed =
        cell.is_string() ? without_end_blanks(cell.get_ref<const std::string&>()) : std::string_view();
    const bool number = is_number_field_type(column.field->field_type);
    const bool error_like = !typed.empty() && (typed[0] == '#' || typed[0] == '<' || typed[0] == 'E');
    if (!column.text && !(number && scientific_number(typed)) && !error_like) return std::nullopt;
    Json scratch;
    const Json* current = salesforce ? &normalised(column, *salesforce, scratch) : nullptr;
    if (current && sheet_agrees(column, value, *current)) return std::nullopt;
    if (error_like && is_error_value_text(typed))
        return column.field->label + ": the cell holds the error value " + std::string(typed) +
               ", not a value; correct the formula or clear the cell";
    if (!column.text && !number) return std::nullopt;
    if (column.text && !value.is_string()) return std::nullopt;
    const std::string_view shown =
        column.text ? std::string_view(value.get_ref<const std::string&>()) : typed;
    if (current && (current->is_string() || (number && current->is_number()))) {
        const std::string org = current->is_string()         ? current->get<std::string>()
                                : current->is_number_float() ? shortest_positional(current->get<double>())
                                                             : number_cell_text(*current);
        if (auto rewrite = spreadsheet_rewrite(column.field->label, shown, org)) {
            sheet.notes.push_back(std::move(*rewrite));
            sheet.computed[i] = *current;
            sheet.values[i] = &sheet.computed[i];
            return std::nullopt;
        }
    }
    // Digits a spreadsheet program dropped cannot be told from the text; writing its rounding would
    // overwrite the real value.
    if (column.text && scientific_number(shown))
        return column.field->label + ": `" + std::string(shown) +
               "` is a number in scientific form, which keeps only some of its digits; format the column as "
               "text and type the whole value";
    return std::nullopt;
}

}  // namespace

ComparedField compared_field(const SObjectField& field, const std::string& column) {
    return {field.name,
            &field,
            column,
            normalises_to_itself(field.field_type),
            is_text_field_type(field.field_type),
            date_kind_of(field.field_type),
            is_checked_field_type(field.field_type)};
}

const Json& normalised(const ComparedField& column, const Json& value, Json& scratch) {
    if (value.is_null()) return value;
    if (value.is_string() && value.get_ref<const std::string&>().empty()) return null_cell();
    if (column.kept_as_is) return value;
    if (column.text && value.is_string()) {
        auto stored = stored_text_form(value.get_ref<const std::string&>());
        if (!stored) return value;
        scratch = stored->empty() ? Json() : Json(std::move(*stored));
        return scratch;
    }
    scratch = normalize_field_value(value, column.field->field_type);
    return scratch;
}

std::string_view without_end_blanks(std::string_view text) {
    if (text.empty()) return text;
    // Only the first and the last character can make a difference.
    std::size_t first_end = 0;
    const char32_t first = utf8_next(text, first_end);
    std::size_t last_at = text.size() - 1;
    while (last_at > 0 && text.size() - last_at < 4 &&
           (static_cast<unsigned char>(text[last_at]) & 0xC0) == 0x80)
        --last_at;
    std::size_t last_end = last_at;
    const char32_t last = utf8_next(text, last_end);
    const bool clean = first != 0xFFFD && last != 0xFFFD && last_end == text.size();
    if (clean && !is_unicode_white_space(first) && !is_unicode_white_space(last)) return text;
    return trim_unicode_white_space(text);
}

bool sheet_agrees(const ComparedField& column, const Json& sheet, const Json& other) {
    if (column.date_kind == ColumnKind::DateTime) return datetime_sheet_value_matches(sheet, other);
    return values_equal(sheet, other);
}

std::optional<std::string> read_sheet_values(const DiffContext& ctx, const DiffRows& file,
                                             const RowValues& row, std::uint64_t row_number,
                                             const std::vector<Json>* record, SheetValues& sheet) {
    sheet.computed.resize(ctx.compared.size());
    sheet.values.resize(ctx.compared.size());
    sheet.shown.resize(ctx.compared.size());
    sheet.notes.clear();
    std::string errors;
    auto add_error = [&errors](const std::string& error) {
        if (!errors.empty()) errors += "; ";
        errors += error;
    };
    for (std::size_t i = 0; i < ctx.compared.size(); ++i) {
        const ComparedField& column = ctx.compared[i];
        const Json* cell_at = row[ctx.compared_at + i];
        const Json* salesforce = record ? &(*record)[i] : nullptr;
        const std::uint8_t marks = file.marks(ctx.compared_at + i);
        const bool text_field = column.text || column.kept_as_is;
        if (marks != 0 || (text_field && cell_at->is_number())) {
            const MarkedCellPlace place{ctx.compared_at + i, &column.column, row_number};
            MarkedCellReading reading =
                read_marked_reader_cell(file, place, *column.field, text_field, *cell_at, salesforce);
            using Reading = MarkedCellReading::Kind;
            if (reading.kind == Reading::Error) {
                sheet.values[i] = cell_at;
                add_error(reading.text);
                continue;
            }
            if (reading.kind == Reading::Unchanged) {
                if (!reading.text.empty()) sheet.notes.push_back(std::move(reading.text));
                sheet.values[i] =
                    salesforce ? &normalised(column, *salesforce, sheet.computed[i]) : &null_cell();
                continue;
            }
            // A number read as the text it shows, which is then read as any text the user typed is.
            if (reading.kind == Reading::Value) {
                sheet.shown[i] = std::move(reading.value);
                cell_at = &sheet.shown[i];
            }
        }
        const Json& cell = *cell_at;
        bool marked = false;
        if (const DecimalMark decimal_mark = file.decimal_mark(ctx.compared_at + i);
            marks != 0 || decimal_mark != DecimalMark::Point) {
            const TwoReadings readings{column, salesforce, sheet.computed[i], marked, sheet.notes};
            if (auto error = read_marked_cell(readings, decimal_mark, marks, cell)) {
                sheet.values[i] = &cell;
                add_error(*error);
                continue;
            }
        }
        const bool time = column.checked && column.field->field_type == "time";
        const bool serial = !marked && (column.date_kind != ColumnKind::Plain || time) && cell.is_string() &&
                            file.serial(ctx.compared_at + i);
        if (serial)
            sheet.computed[i] = time
                                    ? serial_time_value(cell.get_ref<const std::string&>())
                                    : serial_text_value(cell.get_ref<const std::string&>(), column.date_kind);
        const Json& value =
            marked || serial ? sheet.computed[i] : normalised(column, cell, sheet.computed[i]);
        sheet.values[i] = &value;
        if (!marked && !serial && (cell.is_string() || cell.is_number())) {
            if (auto error = read_rewritten_value(column, cell, salesforce, sheet, i)) {
                add_error(*error);
                continue;
            }
            if (sheet.values[i] != &value) continue;
        }
        // A checked type's value is never the cell itself: a null stays null, any other is computed.
        const bool readable =
            !is_unreadable(column, cell, value) &&
            (marked || !column.checked || value.is_null() ||
             read_as_field_type(cell, column.field->field_type, ctx.locale, sheet.computed[i]));
        if (readable) continue;
        const std::string& type = column.field->field_type;
        const bool vowel = !type.empty() && std::string_view("aeiou").find(type[0]) != std::string_view::npos;
        add_error(column.field->label + ": cannot read `" + json_record::to_compact_text(cell) + "` as " +
                  (vowel ? "an " : "a ") + type + " value");
    }
    if (errors.empty()) return std::nullopt;
    return errors;
}

}  // namespace quorvel::diff_steps
