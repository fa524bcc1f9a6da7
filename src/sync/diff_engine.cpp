#include "sync/diff_engine.h"

#include "core/ascii_case.h"
#include "core/json_record.h"
#include "core/white_space.h"
#include "import/cell.h"
#include "import/import_columns.h"
#include "salesforce/rest_api.h"
#include "salesforce/soql_pages.h"
#include "sync/field_rules.h"
#include "sync/id_batches.h"
#include "sync/reader_marks.h"
#include "sync/record_id.h"
#include "sync/review_checks.h"
#include "sync/sheet_values.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kActionPrefix = "[Quorvel]";
constexpr const char* kNotFound = "Record not found in Salesforce";
constexpr const char* kNoIdColumn = "The file has no Id column, so this row will be created as a new record";

const Json& null_json() {
    static const Json null_value;
    return null_value;
}

// An absent member, and any member of a row that is not an object, counts as null.
const Json& member_of(const Json& row, const std::string& name) {
    if (!row.is_object()) return null_json();
    auto it = row.find(name);
    return it == row.end() ? null_json() : *it;
}

std::optional<std::string> action_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean:
            return value.get<bool>() ? "true" : "false";
        case Json::value_t::number_integer:
            return std::to_string(value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return std::to_string(value.get<std::uint64_t>());
        case Json::value_t::number_float:
            return json_record::number_text(value.get<double>());
        case Json::value_t::string:
            if (value.get_ref<const std::string&>().empty()) return std::nullopt;
            return value.get<std::string>();
        default:
            return std::nullopt;
    }
}

// Something the user typed that the field cannot hold: not a cleared cell, so never a change to null.
bool is_unreadable(const Json& cell, const Json& normalised) {
    if (!normalised.is_null() || cell.is_null()) return false;
    return !(cell.is_string() && cell.get_ref<const std::string&>().empty());
}

struct ComparedField {
    std::string name;  // the field's API name
    const SObjectField* field = nullptr;
    // The column that holds it: the API name, or the field's label when the header gives that.
    std::string column;
    // Text, picklist, reference and the other types whose values normalise to themselves (the empty
    // text to null): they are compared in place, without a copy.
    bool kept_as_is = false;
    // Date for a date field, DateTime for a date-time field: a date-formatted cell's serial number
    // reads as a date there. Plain for every other field.
    ColumnKind date_kind = ColumnKind::Plain;
    // A date, date-time, time, reference or integer: a value Salesforce parses, checked before it is
    // sent (see read_as_field_type).
    bool checked = false;
};

ColumnKind date_kind_of(std::string_view type) {
    if (type == "date") return ColumnKind::Date;
    if (type == "datetime") return ColumnKind::DateTime;
    return ColumnKind::Plain;
}

// Whether the sheet's normalised value agrees with Salesforce's or the base's: a date-time at the
// precision the sheet holds, every other value by values_equal.
bool sheet_agrees(const ComparedField& column, const Json& sheet, const Json& other) {
    if (column.date_kind == ColumnKind::DateTime) return datetime_sheet_value_matches(sheet, other);
    return values_equal(sheet, other);
}

bool normalises_to_itself(std::string_view type) {
    for (std::string_view special :
         {"int", "double", "currency", "percent", "boolean", "date", "datetime", "time", "reference"})
        if (type == special) return false;
    return true;
}

// normalize_field_value of the cell, in place where that is the value itself, else in `scratch`.
const Json& normalised(const ComparedField& column, const Json& value, Json& scratch) {
    if (value.is_null()) return value;
    if (column.kept_as_is)
        return value.is_string() && value.get_ref<const std::string&>().empty() ? null_json() : value;
    scratch = normalize_field_value(value, column.field->field_type);
    return scratch;
}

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

constexpr std::array<const char*, 4> kLabelNames = {"Name", "Subject", "CaseNumber", "Title"};

// A row's values of the members the diff reads, in the order of selected_names.
using RowValues = std::vector<const Json*>;

std::vector<std::string> selected_names(DiffContext& ctx) {
    std::vector<std::string> names(kLabelNames.begin(), kLabelNames.end());
    ctx.id_at = names.size();
    if (ctx.id_column) names.push_back(*ctx.id_column);
    ctx.action_at = names.size();
    names.insert(names.end(), ctx.action_columns.begin(), ctx.action_columns.end());
    ctx.compared_at = names.size();
    for (const ComparedField& column : ctx.compared)
        names.push_back(column.column);
    return names;
}

const Json* id_text_of(const DiffContext& ctx, const RowValues& row) {
    if (!ctx.id_column) return nullptr;
    const Json& value = *row[ctx.id_at];
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) return nullptr;
    return &value;
}

std::optional<std::string> label_of(const RowValues& row) {
    for (std::size_t i = 0; i < kLabelNames.size(); ++i) {
        const Json& value = *row[i];
        if (!value.is_string()) continue;
        const std::string& text = value.get_ref<const std::string&>();
        if (!trim_unicode_white_space(text).empty()) return text;
    }
    return std::nullopt;
}

// The sheet's normalised values of one row, one per compared field; reused from row to row.
struct SheetValues {
    std::vector<Json> computed;         // values that are not the cell itself
    std::vector<const Json*> values;    // per compared field: the cell, or its entry in `computed`
    std::vector<std::string> warnings;  // what the row says of cells the reader marked
};

bool is_number_field(std::string_view type) {
    return type == "int" || type == "double" || type == "currency" || type == "percent";
}

// What the reader saw of a cell beyond its value that decides how the field reads it: a formula saved
// without its value, a number shown as a percentage, a number written with a decimal comma. When one of
// them gives the field's value, sets `value` and `read`; gives the error text of a cell that cannot be
// read so (a formula without its value, a percentage in a field that holds none, a number that reads two
// ways).
std::optional<std::string> read_marked_cell(const ComparedField& column, DecimalMark decimal_mark,
                                            std::uint8_t marks, const Json& cell, const Json* salesforce,
                                            Json& value, bool& read) {
    const SObjectField& field = *column.field;
    read = false;
    if (marks & cell_mark::kFormulaWithoutValue)
        return field.label + ": the cell holds the formula `" +
               (cell.is_string() ? cell.get<std::string>() : json_record::to_compact_text(cell)) +
               "` but not its value, which the program that saved the file did not work out; open the file "
               "in a spreadsheet program and save it again";
    if ((marks & cell_mark::kPercentFormat) && cell.is_number()) {
        auto number = percent_cell_number(cell.get<double>());
        if (!number) return std::nullopt;
        if (field.field_type != "percent")
            return field.label + ": the cell shows " + shortest_positional(*number) + "%, but " + field.name +
                   " is not a percent field; type the number itself";
        value = *number;
        read = true;
        return std::nullopt;
    }
    if (decimal_mark != DecimalMark::Point && cell.is_string() && is_number_field(field.field_type)) {
        const std::string& text = cell.get_ref<const std::string&>();
        const std::vector<double> readings = decimal_comma_readings(text);
        // In a column written with decimal commas, the comma's reading (which comes first) is the one.
        if (decimal_mark == DecimalMark::Comma && readings.size() > 1) {
            value = readings[0];
            read = true;
            return std::nullopt;
        }
        // A text that reads one way is left to the field's own reading, which keeps long integers whole.
        if (readings.size() == 1 && !normalize_field_value(cell, field.field_type).is_null())
            return std::nullopt;
        // A text of which one reading is the record's value is that value, untouched.
        if (readings.size() > 1 && salesforce) {
            Json scratch;
            const Json& current = normalised(column, *salesforce, scratch);
            for (double reading : readings) {
                if (!values_equal(Json(reading), current)) continue;
                value = reading;
                read = true;
                return std::nullopt;
            }
        }
        if (readings.size() > 1)
            return field.label + ": `" + text + "` reads as " + shortest_positional(readings[0]) + " or as " +
                   shortest_positional(readings[1]) + "; write it without a thousands separator";
        if (readings.size() == 1) {
            value = readings[0];
            read = true;
        }
    }
    return std::nullopt;
}

// Normalises every compared cell of the row once; a date-formatted cell's serial in a date or date-time
// field is read as its date or date-time. `record` is the row's record in Salesforce, the compared
// fields' values in their order (none for a new row). Gives the error text of the cells that hold something
// the field's type cannot read (a serial outside the date range among them), or none.
std::optional<std::string> read_sheet_values(const DiffContext& ctx, const DiffRows& file,
                                             const RowValues& row, std::uint64_t row_number,
                                             const std::vector<Json>* record, SheetValues& sheet) {
    sheet.computed.resize(ctx.compared.size());
    sheet.values.resize(ctx.compared.size());
    sheet.warnings.clear();
    std::string errors;
    auto add_error = [&errors](const std::string& error) {
        if (!errors.empty()) errors += "; ";
        errors += error;
    };
    for (std::size_t i = 0; i < ctx.compared.size(); ++i) {
        const ComparedField& column = ctx.compared[i];
        const Json& cell = *row[ctx.compared_at + i];
        const std::uint8_t marks = file.marks(ctx.compared_at + i);
        if (marks != 0 || (column.kept_as_is && cell.is_number())) {
            const MarkedCellPlace place{ctx.compared_at + i, &column.column, row_number};
            MarkedCellReading reading = read_marked_reader_cell(file, place, *column.field, column.kept_as_is,
                                                                cell, record ? &(*record)[i] : nullptr);
            using Reading = MarkedCellReading::Kind;
            if (reading.kind == Reading::Error) {
                sheet.values[i] = &cell;
                add_error(reading.text);
                continue;
            }
            if (reading.kind == Reading::Unchanged) {
                if (!reading.text.empty()) sheet.warnings.push_back(std::move(reading.text));
                sheet.values[i] =
                    record ? &normalised(column, (*record)[i], sheet.computed[i]) : &null_json();
                continue;
            }
            if (reading.kind == Reading::Value) {
                sheet.computed[i] = std::move(reading.value);
                sheet.values[i] = &sheet.computed[i];
                continue;
            }
        }
        bool marked = false;
        const DecimalMark decimal_mark = file.decimal_mark(ctx.compared_at + i);
        if (marks != 0 || decimal_mark != DecimalMark::Point) {
            const Json* salesforce = record ? &(*record)[i] : nullptr;
            if (auto error = read_marked_cell(column, decimal_mark, marks, cell, salesforce,
                                              sheet.computed[i], marked)) {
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
        // A checked type's value is never the cell itself: a null stays null, any other is computed.
        const bool readable =
            !is_unreadable(cell, value) &&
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

void make_error_row(DiffRow& out, std::string error) {
    out.status = RowStatus::Error;
    out.error = std::move(error);
    out.changes.clear();
    out.new_values = Json::object();
    out.warnings.clear();
    out.action_values.clear();
    out.conflicts.clear();
    out.incoming.clear();
    out.settled.clear();
}

void add_change_warnings(const Json& sheet_value, const SObjectField& field, DiffRow& out) {
    for (auto& warning : picklist_warnings(sheet_value, field))
        out.warnings.push_back(std::move(warning));
    if (sheet_value.is_null() && is_required_field(field))
        out.warnings.push_back(field.label + " is required and cannot be cleared");
}

// Adds the length error of a value that is to be sent, "; " between two.
void add_length_error(const Json& value, const SObjectField& field, std::string& errors) {
    auto error = length_error(value, field);
    if (!error) return;
    if (!errors.empty()) errors += "; ";
    errors += *error;
}

void compare_existing(const DiffContext& ctx, const SheetValues& sheet_values,
                      const std::vector<Json>& record, DiffRow& out) {
    std::string too_long;
    const Json* base_record = nullptr;
    if (ctx.base) {
        auto it = ctx.base->find(*out.id);
        if (it != ctx.base->end() && it->second.is_object()) base_record = &it->second;
    }
    for (std::size_t i = 0; i < ctx.compared.size(); ++i) {
        const ComparedField& column = ctx.compared[i];
        Json salesforce_scratch, base_scratch;
        const Json& sheet = *sheet_values.values[i];
        const Json& salesforce = normalised(column, record[i], salesforce_scratch);
        const Json* base = nullptr;
        if (base_record) {
            auto it = base_record->find(column.name);
            if (it != base_record->end()) base = &normalised(column, *it, base_scratch);
        }

        bool change = false, conflict = false;
        if (!base) {
            change = !sheet_agrees(column, sheet, salesforce);
        } else if (sheet_agrees(column, sheet, *base)) {
            if (!values_equal(salesforce, *base)) out.incoming.push_back({column.name, *base, salesforce});
        } else if (sheet_agrees(column, sheet, salesforce)) {
            out.settled.push_back({column.name, *base, salesforce});
        } else {
            change = true;
            conflict = !values_equal(salesforce, *base);
        }
        if (!change) continue;
        // An update cannot carry a field that is only createable; sending it would fail the whole record.
        if (!column.field->updateable) {
            out.warnings.push_back(column.field->label + " cannot be updated, so this change is left out");
            continue;
        }
        if (conflict) out.conflicts.push_back({column.name, *base, salesforce, sheet});
        add_change_warnings(sheet, *column.field, out);
        add_length_error(sheet, *column.field, too_long);
        out.changes.push_back({column.name, salesforce, sheet});
    }
    // Salesforce would refuse the update (or cut the text), so the row is not sent at all.
    if (!too_long.empty()) {
        make_error_row(out, std::move(too_long));
        return;
    }
    // Without a change the row keeps only what is not about a change: incoming and settled values,
    // action values, and the warnings of changes that could not be sent.
    out.status = out.changes.empty() ? RowStatus::Unchanged : RowStatus::Modified;
}

void fill_new_row(const DiffContext& ctx, const SheetValues& sheet_values, DiffRow& out) {
    out.status = RowStatus::New;
    std::string too_long;
    if (!ctx.id_column) out.warnings.push_back(kNoIdColumn);
    for (std::size_t i = 0; i < ctx.compared.size(); ++i) {
        const ComparedField& column = ctx.compared[i];
        const Json& value = *sheet_values.values[i];
        if (value.is_null()) continue;
        if (!column.field->createable) {
            out.warnings.push_back(column.field->label +
                                   " cannot be set on a new record, so this value is left out");
            continue;
        }
        for (auto& warning : picklist_warnings(value, *column.field))
            out.warnings.push_back(std::move(warning));
        add_length_error(value, *column.field, too_long);
        out.new_values[column.name] = value;
    }
    if (!too_long.empty()) {
        make_error_row(out, std::move(too_long));
        return;
    }
    // A create without one value cannot be sent; saying so here keeps the confirmation from counting it.
    if (out.new_values.empty()) {
        make_error_row(out, kNothingToCreate);
        return;
    }
    for (const SObjectField* field : ctx.required_on_create)
        if (!out.new_values.contains(field->name))
            out.warnings.push_back(field->label + " is required for a new record");
}

// `records` is the answer of the query that asked for the row's id (none for a row without one).
DiffRow diff_row(DiffContext& ctx, const DiffRows& file, const Records* records, const RowValues& row,
                 std::size_t index, SheetValues& sheet) {
    DiffRow out;
    out.row_number = static_cast<std::uint64_t>(index) + 2;
    out.label = label_of(row);
    std::string unworked;
    for (std::size_t i = 0; i < ctx.action_columns.size(); ++i) {
        if (auto error = action_cell_error(file, {ctx.action_at + i, &ctx.action_columns[i], out.row_number},
                                           *row[ctx.action_at + i])) {
            unworked += (unworked.empty() ? "" : "; ") + *error;
            continue;
        }
        // The text of a formula is not the activity the user meant to log.
        if (file.marks(ctx.action_at + i) & cell_mark::kFormulaWithoutValue) {
            unworked += (unworked.empty() ? "" : "; ") + ctx.action_columns[i] +
                        ": the cell holds a formula but not its value; open the file in a spreadsheet "
                        "program and save it again";
            continue;
        }
        if (auto text = action_text(*row[ctx.action_at + i]))
            out.action_values.emplace(ctx.action_columns[i], std::move(*text));
    }

    if (ctx.id_column)
        if (auto error = id_cell_error(file, {ctx.id_at, &*ctx.id_column, out.row_number}, *row[ctx.id_at],
                                       kNotFound)) {
            make_error_row(out, std::move(*error));
            return out;
        }
    const std::vector<Json>* record = nullptr;
    if (const Json* id_text = id_text_of(ctx, row)) {
        out.id = to_case_safe_id(id_text->get_ref<const std::string&>());
        if (auto shared = ctx.shared_ids.error(*out.id, out.row_number)) {
            make_error_row(out, std::move(*shared));
            return out;
        }
        auto found = records ? records->find(*out.id) : Records::const_iterator{};
        if (!records || found == records->end()) {
            auto foreign = ctx.foreign_ids ? ctx.foreign_ids->error(*out.id) : std::nullopt;
            make_error_row(out, foreign ? std::move(*foreign) : std::string(kNotFound));
            return out;
        }
        record = &found->second;
    }
    if (auto unreadable = read_sheet_values(ctx, file, row, out.row_number, record, sheet)) {
        make_error_row(out, unworked.empty() ? std::move(*unreadable) : *unreadable + "; " + unworked);
        return out;
    }
    if (!unworked.empty()) {
        make_error_row(out, std::move(unworked));
        return out;
    }
    if (record)
        compare_existing(ctx, sheet, *record, out);
    else
        fill_new_row(ctx, sheet, out);
    if (out.status != RowStatus::Error)
        for (std::string& warning : sheet.warnings)
            out.warnings.push_back(std::move(warning));
    return out;
}

}  // namespace

bool is_blank_row(const nlohmann::json& row) {
    if (!row.is_object()) return row.is_null();
    for (const auto& [name, value] : row.items()) {
        if (value.is_null()) continue;
        if (value.is_string() && value.get_ref<const std::string&>().empty()) continue;
        return false;
    }
    return true;
}

std::vector<std::string> id_batch_queries(const std::string& select, const std::string& object_name,
                                          const std::vector<std::string>& ids) {
    std::vector<std::string> queries;
    for (IdBatch& batch :
         split_id_batches(select, object_name, ids, kDiffIdBatchSize, kDiffQueryMaxEncodedBytes))
        queries.push_back(std::move(batch.soql));
    return queries;
}

std::optional<std::string> row_label(const nlohmann::json& row) {
    for (const char* name : kLabelNames) {
        const Json& value = member_of(row, name);
        if (!value.is_string()) continue;
        const std::string& text = value.get_ref<const std::string&>();
        if (!trim_unicode_white_space(text).empty()) return text;
    }
    return std::nullopt;
}

namespace {

void count_row(DiffResult& result, const DiffRow& row) {
    ++result.total_rows;
    switch (row.status) {
        case RowStatus::New:
            ++result.new_count;
            break;
        case RowStatus::Modified:
            ++result.modified_count;
            break;
        case RowStatus::Unchanged:
            ++result.unchanged_count;
            break;
        case RowStatus::Error:
            ++result.error_count;
            break;
    }
    if (!row.warnings.empty()) ++result.warning_count;
    if (!row.action_values.empty()) ++result.action_count;
    if (!row.conflicts.empty()) ++result.conflict_count;
    if (!row.incoming.empty()) ++result.incoming_count;
}

// Takes each compared row in file order; without one the rows are kept in the result.
using RowSink = std::function<void(const DiffRow&)>;

// The comparison; each row of the file is released once it is compared.
Result<DiffResult> diff_file(const SalesforceEnv& env, const DbHandle& db, const std::string& connection_id,
                             const std::string& object_name, DiffRows& file, const BaseSnapshot* base,
                             const RowSink* sink = nullptr) {
    // The name goes into a URL and into SOQL text.
    if (!is_api_name(object_name))
        return make_app_error_owned(codes::kValidation, "Invalid object name: " + object_name);

    QV_TRY_ASSIGN(DescribeResponse describe, describe_sobject(env, db, connection_id, object_name));

    std::unordered_map<std::string, const SObjectField*> field_table;
    field_table.reserve(describe.fields.size());
    std::unordered_set<std::string> writable;
    for (const SObjectField& field : describe.fields) {
        if (!field_table.emplace(field.name, &field).second) continue;
        if (is_writable_field(field)) writable.insert(field.name);
    }

    // A header may give a field's label in place of its API name ("Account Name" for Name), as import
    // tools allow: a label that exactly one field has names that field, unless a column names it too.
    const std::unordered_set<std::string> headers(file.columns().begin(), file.columns().end());
    std::unordered_map<std::string_view, const SObjectField*> by_label;
    for (const SObjectField& field : describe.fields) {
        auto [it, added] = by_label.emplace(field.label, &field);
        if (!added) it->second = nullptr;
    }
    auto field_of_label = [&](std::string_view column) -> const SObjectField* {
        auto it = by_label.find(trim_unicode_white_space(column));
        if (it == by_label.end() || !it->second || headers.count(it->second->name)) return nullptr;
        return it->second;
    };

    DiffContext ctx;
    ctx.base = base;
    ctx.locale = file.date_locale();
    // A header is matched without the blanks around it ("BillingCity " is BillingCity), as the org
    // stores names.
    for (const std::string& column : file.columns()) {
        if (ascii_iequals(trim_unicode_white_space(column), "Id")) {
            ctx.id_column = column;
            break;
        }
    }
    if (!ctx.id_column) {
        for (const std::string& column : file.columns()) {
            const SObjectField* field = field_of_label(column);
            if (field && field->name == "Id") {
                ctx.id_column = column;
                break;
            }
        }
    }
    // Without its Id column every row of an export would become a new record.
    if (!ctx.id_column && file.metadata() && file.metadata()->field_types.count("Id"))
        return make_app_error(codes::kValidation,
                              "This file has no Id column, but the export it comes from had one: without it "
                              "every row would be created as a new record. Put the Id column back, headed "
                              "Id, to update the exported records.");

    DiffResult result;
    result.object_name = object_name;
    result.connection_id = connection_id;

    // Each name once: a repeated column holds the same member of every row.
    std::unordered_set<std::string> seen;
    for (const std::string& column : file.columns()) {
        if (!seen.insert(column).second) continue;
        const bool action = column.size() >= kActionPrefix.size() &&
                            column.compare(0, kActionPrefix.size(), kActionPrefix) == 0;
        if (action) ctx.action_columns.push_back(column);
        const std::string name(trim_unicode_white_space(column));
        if (name == "Id" || name == "attributes" || (ctx.id_column && column == *ctx.id_column)) continue;
        const SObjectField* field = nullptr;
        if (name.find('.') == std::string::npos && writable.count(name))
            field = field_table.at(name);
        else if (const SObjectField* labelled = field_of_label(column);
                 labelled && writable.count(labelled->name))
            field = labelled;
        // "BillingCity" beside "BillingCity ": the field is read from the first.
        if (field && std::any_of(ctx.compared.begin(), ctx.compared.end(),
                                 [&](const ComparedField& compared) { return compared.field == field; }))
            field = nullptr;
        if (field) {
            result.compared_fields.push_back(field->name);
            ctx.compared.push_back({field->name, field, column, normalises_to_itself(field->field_type),
                                    date_kind_of(field->field_type),
                                    is_checked_field_type(field->field_type)});
        } else {
            result.skipped_fields.push_back(column);
            if (!name.empty() && name.find('.') == std::string::npos && !action && !field_table.count(name) &&
                !by_label.count(name))
                result.absent_fields.push_back(column);
        }
    }
    result.notices = absent_field_notices(result.absent_fields, describe, file.metadata());

    for (const auto& [name, field] : field_table)
        if (field->createable && is_required_field(*field)) ctx.required_on_create.push_back(field);
    std::sort(ctx.required_on_create.begin(), ctx.required_on_create.end(),
              [](const SObjectField* a, const SObjectField* b) {
                  if (a->label != b->label) return a->label < b->label;
                  return a->name < b->name;
              });

    const std::size_t row_count = file.size();
    RowValues row;
    std::vector<std::string> ids;
    if (ctx.id_column) {
        ids.reserve(row_count);
        file.select({*ctx.id_column});
        const std::size_t id_at = std::exchange(ctx.id_at, 0);
        std::vector<std::uint64_t> id_rows;
        id_rows.reserve(row_count);
        for (std::size_t r = 0; r < row_count; ++r) {
            file.load(r, row);
            if (const Json* id = id_text_of(ctx, row)) {
                ids.push_back(to_case_safe_id(id->get_ref<const std::string&>()));
                id_rows.push_back(static_cast<std::uint64_t>(r) + 2);
            }
        }
        ctx.shared_ids.find(ids, id_rows);
        ctx.id_at = id_at;
    }
    file.select(selected_names(ctx));

    ForeignIds foreign_ids(describe, [&]() -> std::optional<std::vector<SObjectListItem>> {
        auto objects = list_sobjects(env, db, connection_id);
        if (!objects.ok()) return std::nullopt;
        return std::move(objects).value();
    });
    ctx.foreign_ids = &foreign_ids;

    if (!sink) result.rows.reserve(row_count);
    SheetValues sheet;
    // Rows are compared in file order as the answers come in: a row with an id once the query that asked
    // for it is back, against that query's records, which are then let go. Owned rows are let go as well.
    std::size_t next_row = 0, ids_seen = 0;
    auto compare_rows_until = [&](std::size_t id_end, const Records* records) {
        for (; next_row < row_count; ++next_row) {
            if (file.blank(next_row)) continue;
            file.load(next_row, row);
            const bool has_id = id_text_of(ctx, row) != nullptr;
            if (has_id && ids_seen == id_end) break;
            DiffRow compared = diff_row(ctx, file, has_id ? records : nullptr, row, next_row, sheet);
            count_row(result, compared);
            if (sink)
                (*sink)(compared);
            else
                result.rows.push_back(std::move(compared));
            if (has_id) ++ids_seen;
            file.release(next_row);
        }
    };

    if (!ids.empty()) {
        std::string select = "Id";
        for (const ComparedField& column : ctx.compared)
            if (column.name != "Id") select += ", " + column.name;
        std::unordered_map<std::string_view, std::size_t> position;
        for (std::size_t i = 0; i < ctx.compared.size(); ++i)
            position.emplace(ctx.compared[i].name, i);
        const std::vector<IdBatch> batches =
            split_id_batches(select, object_name, ids, kDiffIdBatchSize, kDiffQueryMaxEncodedBytes);
        ids = {};
        // The compared fields of each record, read straight from the page.
        auto fetch = [&](std::size_t index) -> Result<Records> {
            Records fetched;
            QV_TRY_STATUS(run_soql_pages(
                env, db, connection_id, batches[index].soql,
                [&](simdjson::dom::array records, std::uint64_t) {
                    for (simdjson::dom::element element : records) {
                        simdjson::dom::object record;
                        if (element.get_object().get(record) != simdjson::SUCCESS) continue;
                        std::string_view id;
                        std::vector<Json> values(ctx.compared.size());
                        bool has_id = false;
                        for (simdjson::dom::key_value_pair member : record) {
                            if (member.key == "Id") {
                                // The last "Id" counts, as when the record is read into an object.
                                has_id = member.value.get_string().get(id) == simdjson::SUCCESS;
                                continue;
                            }
                            auto at = position.find(member.key);
                            if (at != position.end()) values[at->second] = to_record_json(member.value);
                        }
                        if (has_id) fetched.insert_or_assign(std::string(id), std::move(values));
                    }
                    return ok_status();
                }));
            return fetched;
        };
        // A few queries travel at once, each started as soon as one is back; the first failure in query
        // order ends the comparison.
        WindowedRuns<Records> runs(batches.size(), kDiffBatchesInFlight, fetch);
        std::size_t id_end = 0;
        for (std::size_t index = 0; index < batches.size(); ++index) {
            Result<Records> records = runs.take(index);
            if (!records.ok()) return records.error();
            id_end += batches[index].id_count;
            compare_rows_until(id_end, &records.value());
        }
    }
    compare_rows_until(ids_seen, nullptr);
    for (std::string& notice : foreign_ids.notices(ids_seen))
        result.notices.push_back(std::move(notice));

    return result;
}

}  // namespace

Result<DiffResult> diff_against_salesforce(const SalesforceEnv& env, const DbHandle& db,
                                           const std::string& connection_id, const std::string& object_name,
                                           const ImportedFile& file, const BaseSnapshot* base) {
    return diff_file(env, db, connection_id, object_name, *rows_of_imported_file(file), base);
}

Result<DiffResult> diff_against_salesforce(const SalesforceEnv& env, const DbHandle& db,
                                           const std::string& connection_id, const std::string& object_name,
                                           DiffRows& file, const BaseSnapshot* base) {
    return diff_file(env, db, connection_id, object_name, file, base);
}

Result<DiffResult> diff_against_salesforce(const SalesforceEnv& env, const DbHandle& db,
                                           const std::string& connection_id, const std::string& object_name,
                                           ImportedFile&& file, const BaseSnapshot* base) {
    return diff_file(env, db, connection_id, object_name, *rows_of_imported_file(std::move(file)), base);
}

Result<std::string> write_diff_against_salesforce(const SalesforceEnv& env, const DbHandle& db,
                                                  const std::string& connection_id,
                                                  const std::string& object_name, DiffRows& file,
                                                  const BaseSnapshot* base) {
    std::string text;
    text.reserve(4096 + file.size() * 256);
    const RowSink sink = [&text](const DiffRow& row) {
        if (!text.empty()) text += ',';
        append_diff_row(text, row);
    };
    QV_TRY_ASSIGN(DiffResult members, diff_file(env, db, connection_id, object_name, file, base, &sink));
    write_diff_frame(members, text);
    return text;
}

Result<DiffResult> diff_against_salesforce(const DbHandle& db, const std::string& connection_id,
                                           const std::string& object_name, const ImportedFile& file,
                                           const BaseSnapshot* base) {
    return diff_against_salesforce(default_salesforce_env(), db, connection_id, object_name, file, base);
}

}  // namespace quorvel
