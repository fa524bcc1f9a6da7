#include "sync/field_rules.h"

#include "core/ascii_case.h"
#include "core/json_record.h"
#include "core/white_space.h"
#include "import/cell.h"
#include "sync/record_id.h"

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

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The whole text as a decimal number: sign, digits with at most one point, optional exponent. Blanks,
// separators and signs of units make it unreadable. The words inf, infinity and nan are read but are not
// finite, so they give none like any other unreadable text.
std::optional<double> read_finite_number(const std::string& text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t int_digits = 0;
    while (i < text.size() && is_digit(text[i]))
        ++i, ++int_digits;
    std::size_t frac_digits = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i]))
            ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < text.size() && is_digit(text[i]))
            ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    // The C locale, whatever the process's numeric locale says about the decimal point.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const double value = strtod_l(text.c_str(), nullptr, c_locale);
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// The significant digits a spreadsheet keeps of a number; two numbers that agree to this many are one.
constexpr int kComparedDigits = 15;

// An integer text with more significant digits than a double holds for certain ("123456789012345678",
// as a text cell of an export keeps it) as that exact integer, so that no digit of it is lost; none for
// any other text, and for an integer past 64 bits.
std::optional<nlohmann::json> read_long_integer(const std::string& text) {
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    if (digits.size() <= static_cast<std::size_t>(kComparedDigits)) return std::nullopt;
    for (const char c : digits)
        if (!is_digit(c)) return std::nullopt;
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string_view::npos ||
        digits.find_last_not_of('0') - first + 1 <= static_cast<std::size_t>(kComparedDigits))
        return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto read = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (read.ec != std::errc() || read.ptr != digits.data() + digits.size()) return std::nullopt;
    if (!negative) return nlohmann::json(magnitude);
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return nlohmann::json(static_cast<std::int64_t>(0 - magnitude));
}

// Two finite doubles as they read rounded to kComparedDigits significant digits.
bool same_to_compared_digits(double a, double b) {
    char left[32], right[32];
    const auto l =
        std::to_chars(left, left + sizeof left, a, std::chars_format::scientific, kComparedDigits - 1);
    const auto r =
        std::to_chars(right, right + sizeof right, b, std::chars_format::scientific, kComparedDigits - 1);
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

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

bool read_fixed(std::string_view text, std::size_t& pos, std::size_t count, unsigned& out) {
    if (pos + count > text.size()) return false;
    unsigned value = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const char c = text[pos + k];
        if (!is_digit(c)) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    pos += count;
    out = value;
    return true;
}

// Whether year, month and day name a day of the proleptic Gregorian calendar.
bool is_real_day(unsigned year, unsigned month, unsigned day) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// The digits of a fraction of a second at `pos` (after its point) as milliseconds, past the third cut;
// false when there is no digit.
bool read_fraction_ms(std::string_view text, std::size_t& pos, unsigned& millisecond) {
    std::size_t digits = 0;
    unsigned scale = 100;
    while (pos < text.size() && is_digit(text[pos])) {
        if (digits < 3) millisecond += static_cast<unsigned>(text[pos] - '0') * scale, scale /= 10;
        ++digits, ++pos;
    }
    return digits != 0;
}

// "YYYY-MM-DDTHH:MM[:SS[.fraction]][Z|±HH[:MM]|±HHMM]" as one UTC instant; a text without an offset is
// taken as UTC, which is how read-back files write their date-times. None when the text is not of that
// shape or names no real date and time.
std::optional<std::string> canonical_utc_datetime(std::string_view text) {
    std::size_t pos = 0;
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    auto expect = [&](char c) {
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    };
    if (!read_fixed(text, pos, 4, year) || !expect('-') || !read_fixed(text, pos, 2, month) || !expect('-') ||
        !read_fixed(text, pos, 2, day) || !expect('T') || !read_fixed(text, pos, 2, hour) || !expect(':') ||
        !read_fixed(text, pos, 2, minute)) {
        return std::nullopt;
    }
    if (expect(':')) {
        if (!read_fixed(text, pos, 2, second)) return std::nullopt;
        if (expect('.') && !read_fraction_ms(text, pos, millisecond)) return std::nullopt;
    }
    std::int64_t offset_minutes = 0;
    if (pos < text.size()) {
        if (text[pos] == 'Z' && pos + 1 == text.size()) {
            ++pos;
        } else if (text[pos] == '+' || text[pos] == '-') {
            const bool negative = text[pos] == '-';
            ++pos;
            unsigned oh = 0, om = 0;
            if (!read_fixed(text, pos, 2, oh)) return std::nullopt;
            if (pos < text.size()) {
                expect(':');
                if (!read_fixed(text, pos, 2, om)) return std::nullopt;
            }
            if (oh > 23 || om > 59) return std::nullopt;
            offset_minutes = (negative ? -1 : 1) * static_cast<std::int64_t>(oh * 60 + om);
        }
    }
    if (pos != text.size()) return std::nullopt;
    if (!is_real_day(year, month, day) || hour > 23 || minute > 59 || second > 59) return std::nullopt;

    std::int64_t minutes = days_from_civil(year, month, day) * 1440 + hour * 60 + minute - offset_minutes;
    const std::int64_t days = minutes >= 0 ? minutes / 1440 : (minutes - 1439) / 1440;
    minutes -= days * 1440;
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    civil_from_days(days, y, m, d);
    if (y < 0 || y > 9999) return std::nullopt;
    // Written digit by digit: this runs for every date-time cell of a review, where printf is the cost.
    const int h = static_cast<int>(minutes / 60), mi = static_cast<int>(minutes % 60);
    std::string out(millisecond != 0 ? 24 : 20, '0');
    auto put = [&out](std::size_t at, unsigned value, std::size_t width) {
        for (std::size_t i = width; i-- > 0; value /= 10)
            out[at + i] = static_cast<char>('0' + value % 10);
    };
    put(0, static_cast<unsigned>(y), 4);
    out[4] = '-';
    put(5, m, 2);
    out[7] = '-';
    put(8, d, 2);
    out[10] = 'T';
    put(11, static_cast<unsigned>(h), 2);
    out[13] = ':';
    put(14, static_cast<unsigned>(mi), 2);
    out[16] = ':';
    put(17, second, 2);
    if (millisecond != 0) {
        out[19] = '.';
        put(20, millisecond, 3);
    }
    out.back() = 'Z';
    return out;
}

// The instant of a text in canonical_utc_datetime's form, in milliseconds since 1970, and whether the
// text writes milliseconds; none for any other text.
std::optional<std::int64_t> canonical_datetime_ms(std::string_view text, bool& has_fraction) {
    has_fraction = text.size() == 24;
    if (text.size() != 20 && !has_fraction) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
        text.back() != 'Z' || (has_fraction && text[19] != '.'))
        return std::nullopt;
    auto digits = [text](std::size_t at, std::size_t count, unsigned& out) {
        return read_fixed(text, at, count, out);
    };
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    if (!digits(0, 4, year) || !digits(5, 2, month) || !digits(8, 2, day) || !digits(11, 2, hour) ||
        !digits(14, 2, minute) || !digits(17, 2, second) || (has_fraction && !digits(20, 3, millisecond)))
        return std::nullopt;
    if (!is_real_day(year, month, day) || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    const std::int64_t seconds =
        days_from_civil(year, month, day) * 86'400 + hour * 3'600 + minute * 60 + second;
    return seconds * 1'000 + millisecond;
}

// "H:MM", "HH:MM:SS" or "HH:MM:SS.fff", with "Z" or " AM"/" PM" after it or neither, as the time of
// day Salesforce writes: "HH:MM:SS.fffZ" (a fraction past milliseconds is cut); none for any other text.
std::optional<std::string> canonical_time(std::string_view text) {
    std::size_t pos = 0;
    unsigned hour = 0, minute = 0, second = 0, millisecond = 0;
    if (!read_fixed(text, pos, 2, hour)) {
        if (!read_fixed(text, pos, 1, hour)) return std::nullopt;
    }
    if (pos >= text.size() || text[pos++] != ':' || !read_fixed(text, pos, 2, minute)) return std::nullopt;
    if (pos < text.size() && text[pos] == ':') {
        ++pos;
        if (!read_fixed(text, pos, 2, second)) return std::nullopt;
        if (pos < text.size() && text[pos] == '.' && !read_fraction_ms(text, ++pos, millisecond))
            return std::nullopt;
    }
    std::string_view rest = text.substr(pos);
    if (rest == "Z") {
        rest = {};
    } else if (rest.size() == 3 && rest[0] == ' ' &&
               (ascii_iequals(rest.substr(1), "AM") || ascii_iequals(rest.substr(1), "PM"))) {
        if (hour < 1 || hour > 12) return std::nullopt;
        hour = hour % 12 + (ascii_iequals(rest.substr(1), "PM") ? 12 : 0);
        rest = {};
    }
    if (!rest.empty() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    char out[16];
    std::snprintf(out, sizeof out, "%02u:%02u:%02u.%03uZ", hour, minute, second, millisecond);
    return std::string(out);
}

bool is_number_type(std::string_view type) {
    return type == "int" || type == "double" || type == "currency" || type == "percent";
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

nlohmann::json normalize_field_value(const nlohmann::json& value, std::string_view field_type) {
    if (value.is_null()) return nullptr;
    if (value.is_string() && value.get_ref<const std::string&>().empty()) return nullptr;
    if (is_number_type(field_type)) {
        if (value.is_number()) return value;
        if (value.is_string()) {
            const auto& text = value.get_ref<const std::string&>();
            if (auto integer = read_long_integer(text)) return *integer;
            if (auto number = read_finite_number(text)) return *number;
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
            // No character outside ASCII lower-cases into one of these words, so ASCII folding gives what
            // the full Unicode mapping would.
            const auto& text = value.get_ref<const std::string&>();
            if (ascii_iequals(text, "true") || text == "1") return true;
            if (ascii_iequals(text, "false") || text == "0") return false;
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
        if (auto canonical = canonical_utc_datetime(text)) return *canonical;
        return text;
    }
    // A record id in its one comparable form, so that the 15 characters of a report and the 18 of the
    // API are the same reference; a time of day in Salesforce's own form. Other texts stay whole.
    if (field_type == "reference" && value.is_string())
        return to_case_safe_id(value.get_ref<const std::string&>());
    if (field_type == "time" && value.is_string()) {
        if (auto canonical = canonical_time(value.get_ref<const std::string&>())) return *canonical;
        return value;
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

bool is_canonical_date(std::string_view text) {
    unsigned year = 0, month = 0, day = 0;
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    std::size_t year_at = 0, month_at = 5, day_at = 8;
    if (!read_fixed(text, year_at, 4, year) || !read_fixed(text, month_at, 2, month) ||
        !read_fixed(text, day_at, 2, day))
        return false;
    return is_real_day(year, month, day);
}

bool is_canonical_datetime(std::string_view text) {
    bool has_fraction = false;
    return canonical_datetime_ms(text, has_fraction).has_value();
}

bool is_canonical_time(std::string_view text) {
    const auto canonical = canonical_time(text);
    return canonical && *canonical == text;
}

bool datetime_sheet_value_matches(const nlohmann::json& sheet, const nlohmann::json& other) {
    if (values_equal(sheet, other)) return true;
    if (!sheet.is_string() || !other.is_string()) return false;
    bool sheet_fraction = false, other_fraction = false;
    const auto sheet_ms = canonical_datetime_ms(sheet.get_ref<const std::string&>(), sheet_fraction);
    if (!sheet_ms || sheet_fraction) return false;
    const auto other_ms = canonical_datetime_ms(other.get_ref<const std::string&>(), other_fraction);
    if (!other_ms || !other_fraction) return false;
    // The other's time cut to the second (up to 999 ms below it) or rounded half up (up to 500 ms above).
    const std::int64_t gap = *sheet_ms - *other_ms;
    return gap >= -999 && gap <= 500;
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

namespace quorvel {

namespace {

// The number a decimal text of digits, one optional decimal point and an optional exponent gives.
std::optional<double> plain_decimal(const std::string& text) {
    double value = 0;
    auto read = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (read.ec != std::errc() || read.ptr != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Whether `digits` are groups of three digits each led by `mark`, after a first group of one to three.
bool grouped_by(std::string_view digits, char mark) {
    const std::size_t first = digits.find(mark);
    if (first == 0 || first > 3 || first == std::string_view::npos) return false;
    for (std::size_t at = first; at < digits.size(); at += 4) {
        if (digits[at] != mark || at + 4 > digits.size()) return false;
        for (std::size_t i = at + 1; i < at + 4; ++i)
            if (digits[i] < '0' || digits[i] > '9') return false;
    }
    for (std::size_t i = 0; i < first; ++i)
        if (digits[i] < '0' || digits[i] > '9') return false;
    return true;
}

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The whole-number part as plain digits: digits alone, or grouped by `mark` in threes.
std::optional<std::string> whole_part(std::string_view text, char mark) {
    if (all_digits(text)) return std::string(text);
    if (!grouped_by(text, mark)) return std::nullopt;
    std::string out;
    for (char c : text)
        if (c != mark) out += c;
    return out;
}

void add_reading(std::vector<double>& readings, std::optional<double> value) {
    if (value && std::find(readings.begin(), readings.end(), *value) == readings.end())
        readings.push_back(*value);
}

}  // namespace

std::vector<double> decimal_comma_readings(std::string_view text) {
    std::vector<double> readings;
    std::string sign;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        if (text[0] == '-') sign = "-";
        text.remove_prefix(1);
    }
    // An exponent as spreadsheet programs write it ("1,23456789012346E+017"): a sign and digits.
    std::string exponent;
    if (const std::size_t e = text.find_first_of("eE"); e != std::string_view::npos) {
        std::string_view power = text.substr(e + 1);
        if (!power.empty() && (power[0] == '+' || power[0] == '-')) power.remove_prefix(1);
        if (!all_digits(power)) return readings;
        exponent = "e" + std::string(text.substr(e + 1));
        text = text.substr(0, e);
    }
    auto read = [&](const std::string& digits) { return plain_decimal(sign + digits + exponent); };
    if (all_digits(text)) add_reading(readings, read(std::string(text)));
    // One decimal mark at most, with digits after it, and the whole part before it plain or grouped in
    // threes by the other mark; or no decimal mark and the digits grouped. The decimal comma's readings
    // come first.
    for (const auto& [decimal, group] : {std::pair{',', '.'}, std::pair{'.', ','}}) {
        const std::size_t at = text.rfind(decimal);
        if (at != std::string_view::npos && text.find(decimal) == at) {
            const std::string_view fraction = text.substr(at + 1);
            auto whole = whole_part(text.substr(0, at), group);
            if (whole && all_digits(fraction))
                add_reading(readings, read(*whole + "." + std::string(fraction)));
        }
        if (auto whole = whole_part(text, group); whole && *whole != text)
            add_reading(readings, read(*whole));
    }
    return readings;
}

std::optional<double> percent_cell_number(double shown_fraction) {
    if (!std::isfinite(shown_fraction)) return std::nullopt;
    // Moving the decimal point of the shortest text that reads back as the cell's number: 0.15 becomes
    // 15 exactly, where 0.15 * 100 is 15.000000000000002.
    std::string text = shortest_positional(shown_fraction);
    std::string sign;
    if (!text.empty() && text[0] == '-') {
        sign = "-";
        text.erase(0, 1);
    }
    std::size_t point = text.find('.');
    if (point == std::string::npos) {
        text += '.';
        point = text.size() - 1;
    }
    text.erase(point, 1);
    while (text.size() < point + 2)
        text += '0';
    text.insert(point + 2, ".");
    if (text.back() == '.') text.pop_back();
    return plain_decimal(sign + text);
}

}  // namespace quorvel
