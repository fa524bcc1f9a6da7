// Member values of a parsed request as export cells; numbers keep the text the tree path gives them.
#include "export/document_cells.h"

#include "core/json_arguments.h"
#include "core/json_record.h"

namespace quorvel {

namespace {

namespace dom = simdjson::dom;

// Numbers as the argument converter types them and export_number_text writes them.
std::string element_number_text(dom::element value) {
    switch (value.type()) {
        case dom::element_type::INT64:
            return std::to_string(value.get_int64().value_unsafe());
        case dom::element_type::UINT64:
            return std::to_string(value.get_uint64().value_unsafe());
        default:
            return json_record::number_text(value.get_double().value_unsafe());
    }
}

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

void csv_element_text(dom::element value, std::string& out) {
    switch (value.type()) {
        case dom::element_type::STRING: {
            std::string_view text = value.get_string().value_unsafe();
            out.assign(text.data(), text.size());
            return;
        }
        case dom::element_type::BOOL:
            out.assign(value.get_bool().value_unsafe() ? "true" : "false");
            return;
        case dom::element_type::NULL_VALUE:
            out.clear();
            return;
        default:
            out = csv_field_text(export_element_cell(value));
            return;
    }
}

}  // namespace quorvel
