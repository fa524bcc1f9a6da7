// Comparing a row with its record, or making it a new record: the changes and their warnings, the
// conflicts with a base snapshot, and the rows that cannot be sent.
#include "core/json_record.h"
#include "sync/diff_context.h"
#include "sync/field_rules.h"
#include "sync/reader_marks.h"
#include "sync/record_id.h"
#include "sync/text_values.h"

namespace quorvel::diff_steps {
namespace {

constexpr const char* kNotFound = "Record not found in Salesforce";
constexpr const char* kNoIdColumn = "The file has no Id column, so this row will be created as a new record";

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

std::optional<std::string> label_of(const RowValues& row) {
    for (std::size_t i = 0; i < kLabelNames.size(); ++i) {
        const Json& value = *row[i];
        if (!value.is_string()) continue;
        const std::string& text = value.get_ref<const std::string&>();
        if (!without_end_blanks(text).empty()) return text;
    }
    return std::nullopt;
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
    Json base_tree;
    if (ctx.base) {
        const Json* found = ctx.base->find(*out.id, base_tree);
        if (found && found->is_object()) base_record = found;
    }
    for (std::size_t i = 0; i < ctx.compared.size(); ++i) {
        const ComparedField& column = ctx.compared[i];
        Json salesforce_scratch, base_scratch;
        const Json& sheet = *sheet_values.values[i];
        // A text that is the cell's byte for byte is already in the form the sheet's was brought to.
        const bool same_text = column.text && sheet.is_string() && record[i].is_string() &&
                               sheet.get_ref<const std::string&>() == record[i].get_ref<const std::string&>();
        const Json& salesforce = same_text ? record[i] : normalised(column, record[i], salesforce_scratch);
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

}  // namespace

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

std::optional<std::string_view> id_text_of(const DiffContext& ctx, const RowValues& row) {
    if (!ctx.id_column) return std::nullopt;
    const Json& value = *row[ctx.id_at];
    if (!value.is_string()) return std::nullopt;
    // The org's ids hold no blanks: one around the id is the file's.
    const std::string_view id = without_end_blanks(value.get_ref<const std::string&>());
    if (id.empty()) return std::nullopt;
    return id;
}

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
        auto text = action_text(*row[ctx.action_at + i]);
        // A formula that failed is not what the user meant to log either.
        if (text && is_error_value_text(without_end_blanks(*text))) {
            unworked += (unworked.empty() ? "" : "; ") + ctx.action_columns[i] +
                        ": the cell holds the error value " + std::string(without_end_blanks(*text)) +
                        ", not a text; correct the formula or clear the cell";
            continue;
        }
        if (text) out.action_values.emplace(ctx.action_columns[i], std::move(*text));
    }

    if (ctx.id_column)
        if (auto error = id_cell_error(file, {ctx.id_at, &*ctx.id_column, out.row_number}, *row[ctx.id_at],
                                       kNotFound)) {
            make_error_row(out, std::move(*error));
            return out;
        }
    const std::vector<Json>* record = nullptr;
    if (const auto id_text = id_text_of(ctx, row)) {
        out.id = to_case_safe_id(*id_text);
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
    out.warnings = std::move(sheet.notes);
    if (record)
        compare_existing(ctx, sheet, *record, out);
    else
        fill_new_row(ctx, sheet, out);
    return out;
}

}  // namespace quorvel::diff_steps
