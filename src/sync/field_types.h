// The kinds of the describe's field types that the review reads apart.
#pragma once

#include <string_view>

namespace quorvel {

// A field that holds a number: "int", "long", "double", "currency" and "percent".
bool is_number_field_type(std::string_view type);
// A field that holds a whole number: "int" and "long".
bool is_whole_number_field_type(std::string_view type);
// A field whose value is a text Salesforce stores trimmed: "string", "textarea", "phone", "email", "url",
// "picklist", "multipicklist", "combobox" and "encryptedstring".
bool is_text_field_type(std::string_view type);

}  // namespace quorvel
