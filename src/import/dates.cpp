// Date arithmetic on the proleptic Gregorian calendar and a small strftime-style pattern reader.
#include "import/dates.h"

#include "core/ascii_case.h"
#include "core/utf8.h"
#include "core/white_space.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace quorvel {
namespace {

// chrono-compatible bounds: dates far outside them are treated as no date at all.
constexpr std::int64_t kMinYear = -262143;
constexpr std::int64_t kMaxYear = 262142;
constexpr std::int64_t kMsPerDay = 86'400'000;

// Length in bytes of the white-space character at `pos`, or 0.
size_t white_space_at(std::string_view text, size_t pos) {
    if (pos >= text.size()) return 0;
    size_t next = pos;
    return is_unicode_white_space(utf8_next(text, next)) ? next - pos : 0;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

constexpr std::array<const char*, 12> kMonthNames = {"january",   "february", "march",    "april",
                                                     "may",       "june",     "july",     "august",
                                                     "september", "october",  "november", "december"};

bool starts_with_ci(std::string_view text, size_t pos, std::string_view word) {
    if (text.size() - pos < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (ascii_lower(text[pos + i]) != word[i]) return false;
    }
    return true;
}

struct Fields {
    std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    std::int64_t offset_minutes = 0;
};

// Reads 1..max_digits digits greedily.
bool read_digits(std::string_view text, size_t& pos, size_t max_digits, std::int64_t& out) {
    size_t start = pos;
    std::int64_t value = 0;
    while (pos < text.size() && pos - start < max_digits && is_digit(text[pos])) {
        value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    if (pos == start) return false;
    out = value;
    return true;
}

bool read_year(std::string_view text, size_t& pos, std::int64_t& out) {
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        bool negative = text[pos] == '-';
        ++pos;
        size_t start = pos;
        std::int64_t value = 0;
        while (pos < text.size() && is_digit(text[pos])) {
            // Anything this long is outside every representable date; keep the value out of range.
            if (value < 100'000'000) value = value * 10 + (text[pos] - '0');
            ++pos;
        }
        if (pos == start) return false;
        out = negative ? -value : value;
        return true;
    }
    return read_digits(text, pos, 4, out);
}

bool read_month_name(std::string_view text, size_t& pos, bool full_allowed, std::int64_t& out) {
    if (full_allowed) {
        for (size_t m = 0; m < kMonthNames.size(); ++m) {
            std::string_view name = kMonthNames[m];
            if (starts_with_ci(text, pos, name)) {
                pos += name.size();
                out = static_cast<std::int64_t>(m) + 1;
                return true;
            }
        }
    }
    for (size_t m = 0; m < kMonthNames.size(); ++m) {
        std::string_view abbr = std::string_view(kMonthNames[m]).substr(0, 3);
        if (starts_with_ci(text, pos, abbr)) {
            pos += 3;
            out = static_cast<std::int64_t>(m) + 1;
            return true;
        }
    }
    return false;
}

// Matches the whole text against a strftime-style pattern (the subset described in dates.h).
std::optional<Fields> match_pattern(std::string_view pattern, std::string_view text) {
    Fields f;
    size_t pos = 0;
    for (size_t p = 0; p < pattern.size();) {
        char pc = pattern[p];
        if (pc == ' ') {
            while (size_t len = white_space_at(text, pos))
                pos += len;
            ++p;
            continue;
        }
        if (pc != '%') {
            if (pos >= text.size() || text[pos] != pc) return std::nullopt;
            ++pos;
            ++p;
            continue;
        }
        if (pattern.substr(p, 4) == "%.3f") {
            if (pos >= text.size() || text[pos] != '.') return std::nullopt;
            ++pos;
            if (text.size() - pos < 3) return std::nullopt;
            std::int64_t ms = 0;
            for (int i = 0; i < 3; ++i) {
                if (!is_digit(text[pos])) return std::nullopt;
                ms = ms * 10 + (text[pos] - '0');
                ++pos;
            }
            f.millisecond = ms;
            p += 4;
            continue;
        }
        char spec = p + 1 < pattern.size() ? pattern[p + 1] : '\0';
        p += 2;
        bool ok = false;
        switch (spec) {
            case 'Y':
                ok = read_year(text, pos, f.year);
                break;
            case 'm':
                ok = read_digits(text, pos, 2, f.month);
                break;
            case 'd':
                ok = read_digits(text, pos, 2, f.day);
                break;
            case 'H':
                ok = read_digits(text, pos, 2, f.hour);
                break;
            case 'M':
                ok = read_digits(text, pos, 2, f.minute);
                break;
            case 'S':
                ok = read_digits(text, pos, 2, f.second);
                break;
            case 'b':
                ok = read_month_name(text, pos, false, f.month);
                break;
            case 'B':
                ok = read_month_name(text, pos, true, f.month);
                break;
            case 'z': {
                if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return std::nullopt;
                bool negative = text[pos] == '-';
                ++pos;
                std::int64_t hours = 0, minutes = 0;
                size_t start = pos;
                if (!read_digits(text, pos, 2, hours) || pos - start != 2) return std::nullopt;
                if (pos < text.size() && text[pos] == ':') ++pos;
                start = pos;
                if (!read_digits(text, pos, 2, minutes) || pos - start != 2) return std::nullopt;
                if (hours > 23 || minutes > 59) return std::nullopt;
                f.offset_minutes = (negative ? -1 : 1) * (hours * 60 + minutes);
                ok = true;
                break;
            }
            default:
                return std::nullopt;
        }
        if (!ok) return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
    if (!is_valid_civil_date(f.year, f.month, f.day)) return std::nullopt;
    if (f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
    return f;
}

CivilDate to_date(const Fields& f) {
    return CivilDate{static_cast<std::int32_t>(f.year), static_cast<std::uint32_t>(f.month),
                     static_cast<std::uint32_t>(f.day)};
}

DateTimeValue from_epoch_ms(std::int64_t ms) {
    std::int64_t days = ms >= 0 ? ms / kMsPerDay : -((-ms + kMsPerDay - 1) / kMsPerDay);
    std::int64_t rest = ms - days * kMsPerDay;
    DateTimeValue out;
    out.date = civil_from_days(days);
    out.hour = static_cast<std::uint32_t>(rest / 3'600'000);
    out.minute = static_cast<std::uint32_t>(rest / 60'000 % 60);
    out.second = static_cast<std::uint32_t>(rest / 1000 % 60);
    out.millisecond = static_cast<std::uint32_t>(rest % 1000);
    return out;
}

std::int64_t to_epoch_ms(const DateTimeValue& v) {
    return days_from_civil(v.date) * kMsPerDay + v.hour * 3'600'000LL + v.minute * 60'000LL +
           v.second * 1000LL + v.millisecond;
}

// An unsigned decimal: optional "+", one or more digits, below 2^32.
std::optional<std::uint32_t> read_u32(std::string_view text) {
    size_t pos = 0;
    if (pos < text.size() && text[pos] == '+') ++pos;
    if (pos == text.size()) return std::nullopt;
    std::uint64_t value = 0;
    for (; pos < text.size(); ++pos) {
        if (!is_digit(text[pos])) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(text[pos] - '0');
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<std::int32_t> read_i32(std::string_view text) {
    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos == text.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; pos < text.size(); ++pos) {
        if (!is_digit(text[pos])) return std::nullopt;
        value = value * 10 + (text[pos] - '0');
        if (value > 2147483648LL) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > 2147483647LL || value < -2147483648LL) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<CivilDate> slash_date(std::string_view text, DateLocale locale) {
    std::array<std::string_view, 3> parts;
    size_t count = 0, start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '/') {
            if (count == 3) return std::nullopt;
            parts[count++] = text.substr(start, i - start);
            start = i + 1;
        }
    }
    if (count != 3) return std::nullopt;
    auto a = read_u32(parts[0]);
    auto b = read_u32(parts[1]);
    auto y = read_i32(parts[2]);
    if (!a || !b || !y) return std::nullopt;
    std::int64_t year = *y;
    if (parts[2].size() == 2) year += 2000;
    std::uint32_t day = 0, month = 0;
    if (*a >= 13 && *a <= 31 && *b >= 1 && *b <= 12) {
        day = *a;
        month = *b;
    } else if (*a >= 1 && *a <= 12 && *b >= 13 && *b <= 31) {
        month = *a;
        day = *b;
    } else if (*a >= 1 && *a <= 12 && *b >= 1 && *b <= 12) {
        if (locale == DateLocale::Us) {
            month = *a;
            day = *b;
        } else {
            day = *a;
            month = *b;
        }
    } else {
        return std::nullopt;
    }
    if (!is_valid_civil_date(year, month, day)) return std::nullopt;
    return CivilDate{static_cast<std::int32_t>(year), month, day};
}

// "5.1.2024" or "05.01.24": day, month and year as Calc and Excel write dates where the full stop
// separates them (German, and most of central and northern Europe); always day first. A two-digit year
// is of this century, as for slash dates.
std::optional<CivilDate> dot_date(std::string_view text) {
    std::array<std::string_view, 3> parts;
    size_t count = 0, start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            if (count == 3) return std::nullopt;
            parts[count++] = text.substr(start, i - start);
            start = i + 1;
        }
    }
    if (count != 3 || parts[0].size() > 2 || parts[1].size() > 2) return std::nullopt;
    if (parts[2].size() != 2 && parts[2].size() != 4) return std::nullopt;
    auto day = read_u32(parts[0]);
    auto month = read_u32(parts[1]);
    auto year = read_u32(parts[2]);
    if (!day || !month || !year || parts[0][0] == '+' || parts[1][0] == '+' || parts[2][0] == '+')
        return std::nullopt;
    const std::int64_t full_year = parts[2].size() == 2 ? 2000 + *year : *year;
    if (!is_valid_civil_date(full_year, *month, *day)) return std::nullopt;
    return CivilDate{static_cast<std::int32_t>(full_year), *month, *day};
}

// "9:30", "09:30:15" or "9:30 PM": a time of day as spreadsheet programs write it after a date.
bool read_clock_time(std::string_view text, DateTimeValue& value) {
    bool pm = false, twelve_hour = false;
    for (const char* suffix : {" AM", " PM", " am", " pm"}) {
        const std::string_view end(suffix);
        if (text.size() > end.size() && text.substr(text.size() - end.size()) == end) {
            twelve_hour = true;
            pm = end[1] == 'P' || end[1] == 'p';
            text.remove_suffix(end.size());
            break;
        }
    }
    size_t pos = 0;
    std::int64_t hour = 0, minute = 0, second = 0;
    if (!read_digits(text, pos, 2, hour) || pos >= text.size() || text[pos++] != ':') return false;
    const size_t minute_at = pos;
    if (!read_digits(text, pos, 2, minute) || pos - minute_at != 2) return false;
    if (pos < text.size()) {
        if (text[pos++] != ':') return false;
        const size_t second_at = pos;
        if (!read_digits(text, pos, 2, second) || pos - second_at != 2) return false;
    }
    if (pos != text.size() || minute > 59 || second > 59) return false;
    if (twelve_hour) {
        if (hour < 1 || hour > 12) return false;
        hour = hour % 12 + (pm ? 12 : 0);
    }
    if (hour > 23) return false;
    value.hour = static_cast<std::uint32_t>(hour);
    value.minute = static_cast<std::uint32_t>(minute);
    value.second = static_cast<std::uint32_t>(second);
    return true;
}

void append_year(std::string& out, std::int64_t year) {
    char buf[32];
    if (year < 0)
        std::snprintf(buf, sizeof buf, "-%04lld", static_cast<long long>(-year));
    else
        std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(year));
    out += buf;
}

void append_two(std::string& out, std::uint32_t value) {
    out += static_cast<char>('0' + value / 10 % 10);
    out += static_cast<char>('0' + value % 10);
}

}  // namespace

bool is_valid_civil_date(std::int64_t year, std::int64_t month, std::int64_t day) {
    if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int limit = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    return day <= limit;
}

std::int64_t days_from_civil(const CivilDate& date) {
    std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    std::int64_t yoe = y - era * 400;
    std::int64_t m = date.month;
    std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
    std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
    std::int64_t z = days + 719468;
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = yoe + era * 400;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    return CivilDate{static_cast<std::int32_t>(y), static_cast<std::uint32_t>(m),
                     static_cast<std::uint32_t>(d)};
}

double serial_in_1900_system(double serial, bool date1904) {
    return date1904 && serial >= 0.0 ? serial + k1904SystemOffsetDays : serial;
}

std::optional<DateTimeValue> excel_serial_to_datetime(double serial) {
    if (!(serial >= kFirstDateSerial && serial <= kLastDateSerial)) return std::nullopt;
    double whole = std::floor(serial);
    // To the nearest millisecond: a serial holds a time as a binary fraction of a day, so a whole second
    // is as often stored a hair below itself as above (45306.60111111111 is 14:25:36, not 14:25:35.999).
    // A fraction that rounds to a whole day carries into the next day.
    std::int64_t ms = std::llround((serial - whole) * static_cast<double>(kMsPerDay));
    static const std::int64_t kEpoch = days_from_civil(CivilDate{1899, 12, 30});
    return from_epoch_ms((kEpoch + static_cast<std::int64_t>(whole)) * kMsPerDay + ms);
}

std::optional<CivilDate> excel_serial_to_date(double serial) {
    auto value = excel_serial_to_datetime(serial);
    if (!value) return std::nullopt;
    return value->date;
}

std::string format_utc_datetime(const DateTimeValue& value) {
    std::string out = format_civil_date(value.date);
    out += 'T';
    append_two(out, value.hour);
    out += ':';
    append_two(out, value.minute);
    out += ':';
    append_two(out, value.second);
    if (value.millisecond != 0) {
        out += '.';
        out += static_cast<char>('0' + value.millisecond / 100 % 10);
        append_two(out, value.millisecond % 100);
    }
    out += 'Z';
    return out;
}

std::string format_civil_date(const CivilDate& date) {
    std::string out;
    append_year(out, date.year);
    out += '-';
    append_two(out, date.month);
    out += '-';
    append_two(out, date.day);
    return out;
}

std::optional<DateTimeValue> parse_datetime_text(std::string_view text, DateLocale locale) {
    std::string_view trimmed = trim_unicode_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    static constexpr const char* kPatterns[] = {
        "%Y-%m-%dT%H:%M:%S%.3fZ", "%Y-%m-%dT%H:%M:%SZ", "%Y-%m-%dT%H:%M:%S%.3f%z",
        "%Y-%m-%dT%H:%M:%S%z",    "%Y-%m-%d %H:%M:%S",  "%Y-%m-%dT%H:%M:%S",
    };
    for (const char* pattern : kPatterns) {
        auto f = match_pattern(pattern, trimmed);
        if (!f) continue;
        DateTimeValue value;
        value.date = to_date(*f);
        value.hour = static_cast<std::uint32_t>(f->hour);
        value.minute = static_cast<std::uint32_t>(f->minute);
        value.second = static_cast<std::uint32_t>(f->second);
        value.millisecond = static_cast<std::uint32_t>(f->millisecond);
        if (f->offset_minutes == 0) return value;
        // Written as UTC afterwards, so the clock time moves by the offset.
        DateTimeValue shifted = from_epoch_ms(to_epoch_ms(value) - f->offset_minutes * 60'000);
        if (!is_valid_civil_date(shifted.date.year, shifted.date.month, shifted.date.day))
            return std::nullopt;
        return shifted;
    }
    if (auto date = parse_locale_date(trimmed, locale)) {
        DateTimeValue value;
        value.date = *date;
        return value;
    }
    // A date as the user's locale writes it and a time of day after it ("05.01.2024 09:30",
    // "1/15/2025 9:30", "1/15/2025 9:30 PM").
    size_t cut = trimmed.rfind(' ');
    if (cut != std::string_view::npos && trimmed.size() - cut == 3 && cut > 0)
        cut = trimmed.rfind(' ', cut - 1);
    if (cut != std::string_view::npos) {
        DateTimeValue value;
        auto date = parse_locale_date(trimmed.substr(0, cut), locale);
        if (date && read_clock_time(trimmed.substr(cut + 1), value)) {
            value.date = *date;
            return value;
        }
    }
    return std::nullopt;
}

std::optional<CivilDate> parse_locale_date(std::string_view text, DateLocale locale) {
    std::string_view trimmed = trim_unicode_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    if (trimmed.size() >= 10 &&
        (trimmed.size() == 10 || (static_cast<unsigned char>(trimmed[10]) & 0xC0) != 0x80)) {
        if (auto f = match_pattern("%Y-%m-%d", trimmed.substr(0, 10))) return to_date(*f);
    }
    if (auto date = slash_date(trimmed, locale)) return date;
    if (auto date = dot_date(trimmed)) return date;
    static constexpr const char* kPatterns[] = {"%Y-%m-%d", "%Y/%m/%d", "%d-%m-%Y",  "%d-%b-%Y",
                                                "%d %b %Y", "%d %B %Y", "%b %d, %Y", "%B %d, %Y"};
    for (const char* pattern : kPatterns) {
        if (auto f = match_pattern(pattern, trimmed)) return to_date(*f);
    }
    return std::nullopt;
}

std::optional<std::string> canonical_date_text(std::string_view text, DateKind kind, DateLocale locale) {
    if (kind == DateKind::Date) {
        if (auto date = parse_locale_date(text, locale)) return format_civil_date(*date);
    } else if (auto moment = parse_datetime_text(text, locale)) {
        return format_utc_datetime(*moment);
    }
    return std::nullopt;
}

std::optional<DateTimeValue> parse_iso_datetime(std::string_view text) {
    // Read at fixed places: this runs for every date-time cell and value of a review.
    auto number = [text](size_t at, size_t count, std::int64_t& out) {
        if (at + count > text.size()) return false;
        std::int64_t value = 0;
        for (size_t i = at; i < at + count; ++i) {
            if (!is_digit(text[i])) return false;
            value = value * 10 + (text[i] - '0');
        }
        out = value;
        return true;
    };
    Fields f;
    if (text.size() < 16 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        !number(0, 4, f.year) || !number(5, 2, f.month) || !number(8, 2, f.day) || !number(11, 2, f.hour) ||
        !number(14, 2, f.minute))
        return std::nullopt;
    size_t pos = 16;
    if (pos < text.size() && text[pos] == ':') {
        if (!number(pos + 1, 2, f.second)) return std::nullopt;
        pos += 3;
        if (pos < text.size() && text[pos] == '.') {
            const size_t start = ++pos;
            std::int64_t scale = 100;
            for (; pos < text.size() && is_digit(text[pos]); ++pos, scale /= 10)
                f.millisecond += (text[pos] - '0') * scale;
            if (pos == start) return std::nullopt;
        }
    }
    if (pos < text.size() && text[pos] == 'Z' && pos + 1 == text.size()) {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const bool negative = text[pos++] == '-';
        std::int64_t hours = 0, minutes = 0;
        if (!number(pos, 2, hours)) return std::nullopt;
        pos += 2;
        if (pos < text.size()) {
            if (text[pos] == ':') ++pos;
            if (!number(pos, 2, minutes)) return std::nullopt;
            pos += 2;
        }
        if (hours > 23 || minutes > 59) return std::nullopt;
        f.offset_minutes = (negative ? -1 : 1) * (hours * 60 + minutes);
    }
    if (pos != text.size() || !is_valid_civil_date(f.year, f.month, f.day) || f.hour > 23 || f.minute > 59 ||
        f.second > 59)
        return std::nullopt;
    DateTimeValue value;
    value.date = to_date(f);
    value.hour = static_cast<std::uint32_t>(f.hour);
    value.minute = static_cast<std::uint32_t>(f.minute);
    value.second = static_cast<std::uint32_t>(f.second);
    value.millisecond = static_cast<std::uint32_t>(f.millisecond);
    if (f.offset_minutes == 0) return value;
    return from_epoch_ms(to_epoch_ms(value) - f.offset_minutes * 60'000);
}

std::int64_t epoch_milliseconds(const DateTimeValue& value) {
    return to_epoch_ms(value);
}

}  // namespace quorvel
