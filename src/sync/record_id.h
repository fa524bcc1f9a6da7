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

// The one form in which ids of one record compare equal: an id of 15 or 18 letters and digits as the
// 18-character form of its first 15, which name the record case-sensitively (so the 15-character id a
// report exports and the 18-character id the API answers are one); any other text as it is.
std::string canonical_record_id(std::string_view id);

}  // namespace quorvel
