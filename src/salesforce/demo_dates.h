// Calendar dates of the demo org: day numbers, "YYYY-MM-DD" texts, SOQL date literals (TODAY,
// LAST_N_DAYS:n, THIS_QUARTER and kin) and the stored dates that count in days from today.
#pragma once

#include "core/app_error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::demo {

// Days since 1970-01-01 (negative before it).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

// The UTC calendar day that holds the given Unix time.
std::int64_t day_of_unix_seconds(std::int64_t seconds);

// "YYYY-MM-DD" of a day number.
std::string date_text(std::int64_t day);

// The day of a text that begins "YYYY-MM-DD" (a date, or a date-time such as "2026-12-01T09:30:00Z");
// nullopt for anything else, a month 13 or a 31 February included.
std::optional<std::int64_t> parse_date_prefix(std::string_view text);

// The days that one date literal covers, both ends included.
struct DemoDateRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
};

// The range of a date literal word (any letter case) on the given day; nullopt when the word is no
// date literal. A word shaped like one that the demo does not know ("NEXT_FISCAL_YEAR",
// "LAST_N_DAYS:x") fails with "API_ERROR" rather than comparing as text.
Result<std::optional<DemoDateRange>> resolve_date_literal(std::string_view word, std::int64_t today);

// A stored value {"daysFromToday": n} becomes the date n days from today, and with "time": "HH:MM:SS"
// the date-time "YYYY-MM-DDTHH:MM:SS.000+0000"; every other value is returned unchanged.
nlohmann::json resolve_relative_value(const nlohmann::json& value, std::int64_t today);

}  // namespace quorvel::demo
