// What the review decides field by field: which fields can be written, which must not be left empty, how
// a cell and a Salesforce value become comparable, when they are equal, and what a restricted picklist
// refuses. Pure functions: they read nothing, call nobody and never fail.
#pragma once

#include "salesforce/records.h"
#include "sync/field_dates.h"
#include "sync/number_texts.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Updateable or createable, and not a compound address or location field.
bool is_writable_field(const SObjectField& field);
// Writable, not nillable, not defaulted on create, and not a boolean (a boolean always has a value).
bool is_required_field(const SObjectField& field);

// Brings a cell or a Salesforce value into the comparable form of its field type. Null and the empty text
// give null; so does a value the type cannot read ("1,000" or "5%" in a number field), which the caller
// tells apart from a cleared cell by the value it passed in. A date-time text in any accepted ISO form
// becomes the UTC form "2024-01-15T10:30:00Z" (milliseconds kept only when not zero), so that the file's
// and Salesforce's spellings of one instant compare equal; a date-time text that is not ISO stays whole.
// A number text becomes a double (digits grouped by blanks too, "1 234,5", and a percent field's "15%"),
// except an integer of more than 15 significant digits, which stays that exact integer when it fits 64
// bits. A checkbox reads the words spreadsheet programs write for TRUE and FALSE in their languages. A
// text field's value becomes the text the org stores (stored_text_form: NFC, trimmed, an all-blank text
// null), a number cell the text it shows. A reference's record id, trimmed, of 15 characters becomes
// its 18-character form (to_case_safe_id), as Salesforce writes it; a time of day ("9:30", "09:30:00",
// "2:30 PM") becomes Salesforce's "09:30:00.000Z", a time text that is no time stays whole.
nlohmann::json normalize_field_value(const nlohmann::json& value, std::string_view field_type);

// Equality of two normalised values. Numbers are equal when they agree to 15 significant digits, all a
// spreadsheet program keeps of one (two integers exactly); texts byte for byte, except that CR LF, a lone
// CR and LF count as the same line end; lists and objects exactly; values of different kinds never.
bool values_equal(const nlohmann::json& a, const nlohmann::json& b);

// One warning per piece of a text value that a restricted picklist does not offer as an active value,
// saying where a single value has a blank around it; for a picklist that is not restricted, a warning only
// for a single value with a blank around it (which no picklist value has, and which no cell shows).
std::vector<std::string> picklist_warnings(const nlohmann::json& value, const SObjectField& field);

// The length of a text as Salesforce counts it, in UTF-16 code units: a character outside the Basic
// Multilingual Plane (most emoji) counts two, every other character one, whatever its UTF-8 bytes.
std::size_t salesforce_text_length(std::string_view text);

// Why a normalised value cannot go into the field: a text (or the text of a number or a boolean) longer
// than the field's length, as "Name: 300 characters, the field takes at most 255"; none when it fits,
// when the value is none of those kinds, or when the field gives no length (0).
std::optional<std::string> length_error(const nlohmann::json& value, const SObjectField& field);

}  // namespace quorvel
