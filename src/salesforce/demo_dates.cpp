// Calendar arithmetic and date literals of the demo org.
#include "salesforce/demo_dates.h"
#include "salesforce/demo_checks.h"

#include <array>

namespace quorvel::demo {

namespace {

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Howard Hinnant's civil-from-days: exact for every day number the demo meets.
Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {m <= 2 ? y + 1 : y, m, d};
}

unsigned days_in_month(std::int64_t year, unsigned month) {
    static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// n of "LAST_N_DAYS:n": digits only, at most 100,000 days (Salesforce's own ceiling is lower).
std::optional<std::int64_t> read_day_count(std::string_view digits) {
    if (digits.empty() || digits.size() > 6) return std::nullopt;
    std::int64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n > 100000) return std::nullopt;
    return n;
}

DemoDateRange quarter_of(std::int64_t today, int shift) {
    Civil c = civil_from_days(today);
    std::int64_t index = c.year * 4 + (c.month - 1) / 3 + shift;  // quarters since year 0
    std::int64_t year = index >= 0 ? index / 4 : (index - 3) / 4;
    auto first_month = static_cast<unsigned>((index - year * 4) * 3 + 1);
    std::int64_t first = days_from_civil(year, first_month, 1);
    unsigned last_month = first_month + 2;
    return {first, days_from_civil(year, last_month, days_in_month(year, last_month))};
}

DemoDateRange month_of(std::int64_t today) {
    Civil c = civil_from_days(today);
    return {days_from_civil(c.year, c.month, 1),
            days_from_civil(c.year, c.month, days_in_month(c.year, c.month))};
}

DemoDateRange year_of(std::int64_t today) {
    Civil c = civil_from_days(today);
    return {days_from_civil(c.year, 1, 1), days_from_civil(c.year, 12, 31)};
}

}  // namespace

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yoe = static_cast<unsigned>(year - era * 400);
    const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t day_of_unix_seconds(std::int64_t seconds) {
    return seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
}

std::string date_text(std::int64_t day) {
    Civil c = civil_from_days(day);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u", static_cast<long long>(c.year), c.month, c.day);
    return buffer;
}

std::optional<std::int64_t> parse_date_prefix(std::string_view text) {
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    if (text.size() > 10 && text[10] != 'T' && text[10] != ' ') return std::nullopt;
    auto number = [&](size_t at, size_t length) -> std::optional<unsigned> {
        unsigned n = 0;
        for (size_t i = at; i < at + length; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            n = n * 10 + static_cast<unsigned>(text[i] - '0');
        }
        return n;
    };
    auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
    if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1) return std::nullopt;
    if (*day > days_in_month(*year, *month)) return std::nullopt;
    return days_from_civil(*year, *month, *day);
}

Result<std::optional<DemoDateRange>> resolve_date_literal(std::string_view word, std::int64_t today) {
    const std::string w = upper_ascii(word);
    using Range = std::optional<DemoDateRange>;
    if (w == "TODAY") return Range(DemoDateRange{today, today});
    if (w == "YESTERDAY") return Range(DemoDateRange{today - 1, today - 1});
    if (w == "TOMORROW") return Range(DemoDateRange{today + 1, today + 1});
    if (w == "THIS_QUARTER") return Range(quarter_of(today, 0));
    if (w == "LAST_QUARTER") return Range(quarter_of(today, -1));
    if (w == "NEXT_QUARTER") return Range(quarter_of(today, 1));
    if (w == "THIS_MONTH") return Range(month_of(today));
    if (w == "THIS_YEAR") return Range(year_of(today));
    // Salesforce's LAST_N_DAYS:n runs from n days back through today; NEXT_N_DAYS:n from tomorrow.
    constexpr std::string_view kLast = "LAST_N_DAYS:", kNext = "NEXT_N_DAYS:";
    if (w.rfind(kLast, 0) == 0 || w.rfind(kNext, 0) == 0) {
        auto n = read_day_count(std::string_view(w).substr(kLast.size()));
        if (!n) {
            return soql_refusal("MALFORMED_QUERY", "invalid date literal: '" + std::string(word) + "'");
        }
        if (w.rfind(kLast, 0) == 0) return Range(DemoDateRange{today - *n, today});
        return Range(DemoDateRange{today + 1, today + *n});
    }
    // Other literals of the same shape (LAST_WEEK, NEXT_N_MONTHS:2, THIS_FISCAL_YEAR...).
    const bool shaped = w.size() >= 4 && (w.rfind("LAST_", 0) == 0 || w.rfind("NEXT_", 0) == 0 ||
                                          w.rfind("THIS_", 0) == 0 || w.rfind("N_", 0) == 0);
    if (shaped && w.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_:0123456789") == std::string::npos) {
        return not_in_sample_org("the date literal " + std::string(word));
    }
    return Range();
}

nlohmann::json resolve_relative_value(const nlohmann::json& value, std::int64_t today) {
    if (!value.is_object()) return value;
    auto days = value.find("daysFromToday");
    if (days == value.end() || !days->is_number_integer()) return value;
    std::string text = date_text(today + days->get<std::int64_t>());
    auto time = value.find("time");
    if (time != value.end() && time->is_string()) text += "T" + time->get<std::string>() + ".000+0000";
    return text;
}

}  // namespace quorvel::demo
