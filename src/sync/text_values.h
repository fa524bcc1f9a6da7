// Texts as Salesforce stores them, and what spreadsheet programs make of the values of text fields.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The form Salesforce stores a text field's value in: normalised to NFC (macOS programs write
// decomposed characters, "Zu" and a combining diaeresis for "Zü") and without the blanks and control
// characters (U+0000 to U+0020) at either end, which the org trims; no-break spaces are kept, as the org
// keeps them. None when `text` is already in that form. An all-blank text gives the empty text: a
// clearing. Text that is not UTF-8 is only trimmed.
std::optional<std::string> stored_text_form(std::string_view text);

// The text a number cell shows in a text field: an integer's digits ("14155550199", never
// "14155550199.0"); a floating-point number of 1e15 or more in scientific form with the 15 digits a
// spreadsheet keeps ("1.23456789012345E+15"), since its digits past them are not the user's; else the
// shortest decimal that reads back as the number.
std::string number_cell_text(const nlohmann::json& number);

// Whether a text is an error value a spreadsheet program writes for a formula that failed: "#N/A",
// "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#NULL!", "#SPILL!", "#CALC!" (and the German and
// French spellings of Excel), Calc's "Err:502" and the like, or the "<error: NA>" of a workbook's error
// cell.
bool is_error_value_text(std::string_view text);

// The checkbox value of a word Calc or Excel writes for TRUE or FALSE in the languages they ship in
// (WAHR/FALSCH, VRAI/FAUX, VERO/FALSO, ...), in any case; none for any other text.
std::optional<bool> checkbox_word(std::string_view text);

// When the file's `sheet` text of a text field is what a spreadsheet program makes of the org's `org`
// text without the user touching it, the warning that says so, naming the field by `label`: a code of
// digits whose leading zeros it dropped ("Salesforce holds 00501; the file's 501 looks like the
// spreadsheet dropped its leading zeros: left as it is"), a code of digits it wrote as a decimal number
// ("501.0"), or a long number it wrote in scientific form, rounded to the digits it shows. None otherwise.
std::optional<std::string> spreadsheet_rewrite(std::string_view label, std::string_view sheet,
                                               std::string_view org);

}  // namespace quorvel
