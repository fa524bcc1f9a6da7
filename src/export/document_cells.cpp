// Member values of a parsed request as export cells; numbers keep the text the tree path gives them.
#include "export/document_cells.h"

#include "core/json_arguments.h"
#include "core/json_record.h"
#include "core/short_text_equal.h"
#include "export/csv_writer.h"
#include "export/number_chars.h"

#include <algorithm>
#include <cstring>

namespace quorvel {

namespace {

namespace dom = simdjson::dom;

// Numbers as the argument converter types them and export_number_text writes them.
std::string element_number_text(dom::element value) {
    // The unchecked getters are valid because each follows the type just tested. The default case
    // is DOUBLE, as export_element_cell calls this for the three number types only.
    switch (value.type()) {
        case dom::element_type::INT64:
            return std::to_string(value.get_int64().value_unsafe());
        case dom::element_type::UINT64:
            return std::to_string(value.get_uint64().value_unsafe());
        default:
            return json_record::number_text(value.get_double().value_unsafe());
    }
}

// Integers beyond 2^53 can be rounded here, while the cell's text keeps each digit:
// 9007199254740993 becomes the number 9007199254740992.
double element_number(dom::element value) {
    switch (value.type()) {
        case dom::element_type::INT64:
            return static_cast<double>(value.get_int64().value_unsafe());
        case dom::element_type::UINT64:
            return static_cast<double>(value.get_uint64().value_unsafe());
        default:
            return value.get_double().value_unsafe();
    }
}

// A nested record's "Name" when it is text, else the compact text its tree would have.
std::string element_object_text(dom::element value) {
    dom::element name;
    // A missing "Name" comes back as an error code, not an exception, and leads to the JSON text.
    // An empty text "Name" still counts and gives an empty cell text.
    if (value.get_object().value_unsafe().at_key("Name").get(name) == simdjson::SUCCESS && name.is_string())
        return std::string(name.get_string().value_unsafe());
    return json_record::to_compact_text(document_element_to_json(value));
}

}  // namespace

ExportCell export_element_cell(dom::element value) {
    ExportCell cell;
    switch (value.type()) {
        case dom::element_type::BOOL:
            cell.kind = ExportCell::Kind::Boolean;
            cell.boolean = value.get_bool().value_unsafe();
            break;
        case dom::element_type::INT64:
        case dom::element_type::UINT64:
        case dom::element_type::DOUBLE:
            cell.kind = ExportCell::Kind::Number;
            cell.number = element_number(value);
            cell.text = element_number_text(value);
            break;
        case dom::element_type::STRING:
            cell.kind = ExportCell::Kind::Text;
            cell.text = std::string(value.get_string().value_unsafe());
            break;
        case dom::element_type::ARRAY:
            cell.kind = ExportCell::Kind::Text;
            // Arrays, and objects without a text "Name", are the values copied into a tree here;
            // the scalar cases read the element directly.
            cell.text = json_record::to_compact_text(document_element_to_json(value));
            break;
        case dom::element_type::OBJECT:
            cell.kind = ExportCell::Kind::Text;
            cell.text = element_object_text(value);
            break;
        case dom::element_type::NULL_VALUE:
            break;
    }
    return cell;
}

// The index is not changed after construction, so the position lists that seen_ points to stay
// valid from record to record.
DocumentRow::DocumentRow(const std::vector<std::string>& columns)
    : index_(columns), values_(columns.size()), filled_(columns.size(), 0) {}

void DocumentRow::fill(dom::object record) {
    // Only the flags are reset. values_ keeps elements of earlier records, so has() must be true
    // before value() is used for a column.
    std::fill(filled_.begin(), filled_.end(), 0);
    std::size_t at = 0;
    for (dom::key_value_pair member : record) {
        if (at == seen_.size()) seen_.emplace_back();
        Seen& seen = seen_[at++];
        // With records Id, Name, Phone and then Id, Phone, place 0 matches and needs no lookup;
        // place 1 held Name, so Phone is looked up once and remembered there. A changed order
        // costs lookups but never gives a wrong column.
        if (!short_text_equal(seen.key, member.key)) {
            seen.key.assign(member.key.data(), member.key.size());
            seen.positions = index_.positions(member.key);
        }
        // The remembered null also spares a lookup for members that are not export columns.
        if (!seen.positions || member.value.is_null()) continue;
        // A column listed twice has two positions and both get the value. If a record repeats a
        // member, the later value that is not null wins.
        for (std::size_t position : *seen.positions) {
            values_[position] = member.value;
            filled_[position] = 1;
        }
    }
}

// Scalars go straight into the output without an ExportCell in between. Booleans and numbers skip
// the quoting check because their text holds no comma, quote or line break.
void append_csv_element(std::string& out, dom::element value) {
    switch (value.type()) {
        case dom::element_type::STRING:
            append_csv_field(out, value.get_string().value_unsafe());
            return;
        case dom::element_type::BOOL:
            out.append(value.get_bool().value_unsafe() ? "true" : "false");
            return;
        case dom::element_type::INT64:
            append_integer_text(out, value.get_int64().value_unsafe());
            return;
        case dom::element_type::UINT64:
            append_integer_text(out, value.get_uint64().value_unsafe());
            return;
        case dom::element_type::DOUBLE:
            append_number_text(out, value.get_double().value_unsafe());
            return;
        case dom::element_type::NULL_VALUE:
            return;
        default:
            // Only arrays and objects get here. Their JSON text often holds commas and quotes, so
            // it must pass through append_csv_field: [1,2] is written as "[1,2]", enclosed in
            // quotes.
            append_csv_field(out, csv_field_text(export_element_cell(value)));
            return;
    }
}

}  // namespace quorvel
