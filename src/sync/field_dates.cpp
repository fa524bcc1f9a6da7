#include "sync/field_dates.h"

#include "core/ascii_case.h"
#include "import/dates.h"
#include "sync/field_rules.h"

#include <cstdint>
#include <cstdio>

namespace quorvel {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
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

// The instant of a text in canonical_datetime_text's form, in milliseconds since 1970, and whether the
// text writes milliseconds; none for any other text.
std::optional<std::int64_t> canonical_datetime_ms(std::string_view text, bool& has_fraction) {
    has_fraction = text.size() == 24;
    if (text.size() != 20 && !has_fraction) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
        text.back() != 'Z' || (has_fraction && text[19] != '.'))
        return std::nullopt;
    const auto value = parse_iso_datetime(text);
    if (!value) return std::nullopt;
    return epoch_milliseconds(*value);
}

}  // namespace

std::optional<std::string> canonical_datetime_text(std::string_view text) {
    const auto value = parse_iso_datetime(text);
    if (!value || value->date.year < 0 || value->date.year > 9999) return std::nullopt;
    // Written digit by digit: this runs for every date-time cell of a review, where printf is the cost.
    std::string out(value->millisecond != 0 ? 24 : 20, '0');
    auto put = [&out](std::size_t at, unsigned number, std::size_t width) {
        for (std::size_t i = width; i-- > 0; number /= 10)
            out[at + i] = static_cast<char>('0' + number % 10);
    };
    put(0, static_cast<unsigned>(value->date.year), 4);
    out[4] = '-';
    put(5, value->date.month, 2);
    out[7] = '-';
    put(8, value->date.day, 2);
    out[10] = 'T';
    put(11, value->hour, 2);
    out[13] = ':';
    put(14, value->minute, 2);
    out[16] = ':';
    put(17, value->second, 2);
    if (value->millisecond != 0) {
        out[19] = '.';
        put(20, value->millisecond, 3);
    }
    out.back() = 'Z';
    return out;
}

std::optional<std::string> canonical_time_text(std::string_view text) {
    std::size_t pos = 0;
    unsigned hour = 0, minute = 0, second = 0, millisecond = 0;
    if (!read_fixed(text, pos, 2, hour)) {
        if (!read_fixed(text, pos, 1, hour)) return std::nullopt;
    }
    if (pos >= text.size() || text[pos++] != ':' || !read_fixed(text, pos, 2, minute)) return std::nullopt;
    if (pos < text.size() && text[pos] == ':') {
        ++pos;
        if (!read_fixed(text, pos, 2, second)) return std::nullopt;
        if (pos < text.size() && text[pos] == '.') {
            const std::size_t start = ++pos;
            unsigned scale = 100;
            for (; pos < text.size() && is_digit(text[pos]); ++pos, scale /= 10)
                millisecond += static_cast<unsigned>(text[pos] - '0') * scale;
            if (pos == start) return std::nullopt;
        }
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

bool is_canonical_date(std::string_view text) {
    unsigned year = 0, month = 0, day = 0;
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    std::size_t year_at = 0, month_at = 5, day_at = 8;
    if (!read_fixed(text, year_at, 4, year) || !read_fixed(text, month_at, 2, month) ||
        !read_fixed(text, day_at, 2, day))
        return false;
    return is_valid_civil_date(year, month, day);
}

bool is_canonical_datetime(std::string_view text) {
    bool has_fraction = false;
    return canonical_datetime_ms(text, has_fraction).has_value();
}

bool is_canonical_time(std::string_view text) {
    const auto canonical = canonical_time_text(text);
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

}  // namespace quorvel
