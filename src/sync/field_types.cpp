#include "sync/field_types.h"

#include <array>

namespace quorvel {

bool is_number_field_type(std::string_view type) {
    return type == "double" || type == "currency" || type == "percent" || is_whole_number_field_type(type);
}

bool is_whole_number_field_type(std::string_view type) {
    return type == "int" || type == "long";
}

bool is_text_field_type(std::string_view type) {
    static constexpr std::array<std::string_view, 9> kTextTypes = {
        "string",   "textarea",      "phone",    "email",          "url",
        "picklist", "multipicklist", "combobox", "encryptedstring"};
    for (std::string_view text_type : kTextTypes)
        if (type == text_type) return true;
    return false;
}

}  // namespace quorvel
