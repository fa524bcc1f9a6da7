// Salesforce record ids in their case-safe 18-character form, the only form ids are compared in.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// A plain 15-character ASCII id gets its three check characters; any other text (18-character ids, the
// empty text, the 16-character ids of the demo org, text with blanks or non-ASCII bytes) is returned as it
// is. Never fails.
std::string to_case_safe_id(std::string_view id);

// Whether the text has the shape of a Salesforce record id: 15 or 18 ASCII letters and digits.
bool is_record_id_text(std::string_view text);

}  // namespace quorvel
