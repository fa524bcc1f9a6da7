#include "sync/field_rules.h"

#include "core/ascii_case.h"
#include "core/json_record.h"
#include "core/white_space.h"
#include "import/cell.h"
#include "sync/field_types.h"
#include "sync/record_id.h"
#include "sync/text_values.h"

#include <locale.h>
#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace quorvel {
namespace {

// Two finite doubles as they read rounded to kSpreadsheetDigits significant digits.
bool same_to_compared_digits(double a, double b) {
    char left[32], right[32];
    const auto l =
        std::to_chars(left, left + sizeof left, a, std::chars_format::scientific, kSpreadsheetDigits - 1);
    const auto r =
        std::to_chars(right, right + sizeof right, b, std::chars_format::scientific, kSpreadsheetDigits - 1);
    return std::string_view(left, static_cast<std::size_t>(l.ptr - left)) ==
           std::string_view(right, static_cast<std::size_t>(r.ptr - right));
}

bool numbers_equal(const nlohmann::json& a, const nlohmann::json& b) {
    // Two integers are exact, whatever their size: neither went through a spreadsheet's rounding.
    if (!a.is_number_float() && !b.is_number_float()) {
        if (a.is_number_unsigned() && b.is_number_unsigned())
            return a.get<std::uint64_t>() == b.get<std::uint64_t>();
        if (a.is_number_unsigned() || b.is_number_unsigned()) {
            const nlohmann::json& u = a.is_number_unsigned() ? a : b;
            const std::int64_t s = (a.is_number_unsigned() ? b : a).get<std::int64_t>();
            return s >= 0 && static_cast<std::uint64_t>(s) == u.get<std::uint64_t>();
        }
        return a.get<std::int64_t>() == b.get<std::int64_t>();
    }
    const double x = a.get<double>(), y = b.get<double>();
    if (x == y) return true;
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    return same_to_compared_digits(x, y);
}

// Texts are equal when they differ at most in how their lines end: CR LF, a lone CR and LF are one line end,
// since a spreadsheet program may write any of them for another. Compared in place, without a copy.
bool texts_equal(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (a.find('\r') == std::string_view::npos && b.find('\r') == std::string_view::npos) return false;
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool a_end = a[i] == '\r' || a[i] == '\n', b_end = b[j] == '\r' || b[j] == '\n';
        if (a_end != b_end) return false;
        if (!a_end) {
            if (a[i++] != b[j++]) return false;
            continue;
        }
        i += a[i] == '\r' && i + 1 < a.size() && a[i + 1] == '\n' ? 2 : 1;
        j += b[j] == '\r' && j + 1 < b.size() && b[j + 1] == '\n' ? 2 : 1;
    }
    return i == a.size() && j == b.size();
}

}  // namespace

bool is_writable_field(const SObjectField& field) {
    return (field.updateable || field.createable) && field.field_type != "address" &&
           field.field_type != "location";
}

bool is_required_field(const SObjectField& field) {
    return is_writable_field(field) && !field.nillable && !field.defaulted_on_create &&
           field.field_type != "boolean";
}

namespace {

// A percent field's text written as a percentage ("15%", "1,5 %"): the number shown; none for another text.
std::optional<double> percent_text_value(const std::string& text) {
    const auto number = percent_text_number(text);
    if (!number) return std::nullopt;
    const std::string plain(*number);
    if (auto value = read_plain_number(plain)) return value;
    if (auto value = space_grouped_number(plain)) return value;
    // A decimal comma is read when it gives the one reading ("1,5"); "1,500" could be either.
    const std::vector<double> readings = decimal_comma_readings(plain);
    if (readings.size() == 1) return readings[0];
    return std::nullopt;
}

}  // namespace

nlohmann::json normalize_field_value(const nlohmann::json& value, std::string_view field_type) {
    if (value.is_null()) return nullptr;
    if (value.is_string() && value.get_ref<const std::string&>().empty()) return nullptr;
    if (is_number_field_type(field_type)) {
        if (value.is_number()) return value;
        if (value.is_string()) {
            const auto& text = value.get_ref<const std::string&>();
            if (auto integer = read_long_integer(text)) return *integer;
            if (auto number = read_plain_number(text)) return *number;
            if (auto number = space_grouped_number(text)) return *number;
            if (field_type == "percent")
                if (auto number = percent_text_value(text)) return *number;
        }
        return nullptr;
    }
    if (field_type == "boolean") {
        if (value.is_boolean()) return value;
        // A spreadsheet program's number 1 or 0 in a checkbox column, as for the texts "1" and "0".
        if (value.is_number()) {
            const double number = value.get<double>();
            if (number == 1) return true;
            if (number == 0) return false;
            return nullptr;
        }
        if (value.is_string()) {
            const auto& text = value.get_ref<const std::string&>();
            if (ascii_iequals(text, "true") || text == "1") return true;
            if (ascii_iequals(text, "false") || text == "0") return false;
            if (auto word = checkbox_word(text)) return *word;
        }
        return nullptr;
    }
    if (field_type == "date") {
        if (!value.is_string()) return nullptr;
        const auto& text = value.get_ref<const std::string&>();
        // Cut at byte 10 only on a character boundary; a text whose tenth byte is inside a character is
        // no date and is kept whole.
        if (text.size() > 10 && (static_cast<unsigned char>(text[10]) & 0xC0) != 0x80)
            return text.substr(0, 10);
        return text;
    }
    if (field_type == "datetime") {
        if (!value.is_string()) return nullptr;
        const auto& text = value.get_ref<const std::string&>();
        if (auto canonical = canonical_datetime_text(text)) return *canonical;
        return text;
    }
    // A record id in its one comparable form, so that the 15 characters of a report and the 18 of the
    // API are the same reference; a time of day in Salesforce's own form.
    if (field_type == "reference" && value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        const auto stored = stored_text_form(text);
        if (stored && stored->empty()) return nullptr;
        return to_case_safe_id(stored ? *stored : text);
    }
    if (field_type == "time" && value.is_string()) {
        if (auto canonical = canonical_time_text(value.get_ref<const std::string&>())) return *canonical;
        return value;
    }
    // A text as the org stores it; a number cell as the text it shows.
    if (is_text_field_type(field_type)) {
        if (value.is_number()) return number_cell_text(value);
        if (value.is_string()) {
            auto stored = stored_text_form(value.get_ref<const std::string&>());
            if (!stored) return value;
            if (stored->empty()) return nullptr;
            return std::move(*stored);
        }
    }
    return value;
}

bool values_equal(const nlohmann::json& a, const nlohmann::json& b) {
    if (a.is_null() || b.is_null()) return a.is_null() && b.is_null();
    if (a.is_number() && b.is_number()) return numbers_equal(a, b);
    if (a.is_boolean() && b.is_boolean()) return a.get<bool>() == b.get<bool>();
    if (a.is_string() && b.is_string())
        return texts_equal(a.get_ref<const std::string&>(), b.get_ref<const std::string&>());
    if ((a.is_array() && b.is_array()) || (a.is_object() && b.is_object())) return a == b;
    return false;
}

namespace {

// Where a text has white space that a picklist value never has: "at its end", "at its start", "at both
// ends"; null when it has none there.
const char* surrounding_blank(std::string_view text) {
    const std::string_view trimmed = trim_unicode_white_space(text);
    if (trimmed.size() == text.size()) return nullptr;
    const bool start = trimmed.empty() || trimmed.data() != text.data();
    const bool end = trimmed.empty() || trimmed.data() + trimmed.size() != text.data() + text.size();
    if (start && end) return "at both ends";
    return start ? "at its start" : "at its end";
}

}  // namespace

std::vector<std::string> picklist_warnings(const nlohmann::json& value, const SObjectField& field) {
    std::vector<std::string> warnings;
    const bool multi = field.field_type == "multipicklist";
    if (!value.is_string() || !(multi || field.field_type == "picklist") || field.picklist_values.empty())
        return warnings;
    // A blank around a single value cannot be seen in a cell, and no picklist value has one: whatever the
    // picklist lets through, the user is told.
    const char* blank = multi ? nullptr : surrounding_blank(value.get_ref<const std::string&>());
    if (!field.restricted_picklist) {
        if (!blank) return warnings;
        const std::string_view trimmed = trim_unicode_white_space(value.get_ref<const std::string&>());
        std::string warning = "'" + value.get<std::string>() + "' is not a value of the " + field.name +
                              " picklist: it has a blank " + blank;
        for (const auto& entry : field.picklist_values)
            if (entry.active && entry.value == trimmed) warning += ", and '" + entry.value + "' is one";
        warnings.push_back(std::move(warning));
        return warnings;
    }
    std::vector<std::string> allowed;
    for (const auto& entry : field.picklist_values) {
        if (entry.active) allowed.push_back(entry.value);
    }
    std::sort(allowed.begin(), allowed.end());

    const auto& text = value.get_ref<const std::string&>();
    std::vector<std::string_view> pieces;
    if (multi) {
        std::string_view rest = text;
        while (true) {
            const auto cut = rest.find(';');
            const auto piece = trim_unicode_white_space(rest.substr(0, cut));
            if (!piece.empty()) pieces.push_back(piece);
            if (cut == std::string_view::npos) break;
            rest.remove_prefix(cut + 1);
        }
    } else {
        pieces.push_back(text);
    }

    std::string allowed_text;
    const std::size_t listed = std::min<std::size_t>(allowed.size(), 8);
    for (std::size_t i = 0; i < listed; ++i) {
        if (i > 0) allowed_text += ", ";
        allowed_text += allowed[i];
    }
    if (allowed.size() > 8) allowed_text += " (and " + std::to_string(allowed.size() - 8) + " more)";

    for (const auto piece : pieces) {
        if (std::binary_search(allowed.begin(), allowed.end(), piece, std::less<>())) continue;
        warnings.push_back("'" + std::string(piece) + "' is not a valid option for " + field.name +
                           (blank ? std::string(": it has a blank ") + blank : std::string()) +
                           ". Allowed: " + allowed_text);
    }
    return warnings;
}

std::size_t salesforce_text_length(std::string_view text) {
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte belongs to the character before it
        // A four-byte sequence is a character past U+FFFF, a surrogate pair in UTF-16.
        units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

std::optional<std::string> length_error(const nlohmann::json& value, const SObjectField& field) {
    if (field.length == 0) return std::nullopt;
    std::size_t length = 0;
    if (value.is_string())
        length = salesforce_text_length(value.get_ref<const std::string&>());
    else if (value.is_number() || value.is_boolean())
        length = json_record::to_compact_text(value).size();
    else
        return std::nullopt;
    if (length <= field.length) return std::nullopt;
    return field.name + ": " + std::to_string(length) + " characters, the field takes at most " +
           std::to_string(field.length);
}

}  // namespace quorvel
