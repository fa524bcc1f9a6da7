// Dates and date-times of read-back files: spreadsheet serial numbers, the canonical texts, and the
// tolerant readers for what users and spreadsheet programs make of dates.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// How a slash date whose first two numbers are both 1 to 12 is read: us is month first, the others day
// first. Absent means iso.
enum class DateLocale { Iso, International, Us };

struct CivilDate {
    std::int32_t year = 1970;
    std::uint32_t month = 1;  // 1-12
    std::uint32_t day = 1;    // 1-31
    bool operator==(const CivilDate&) const = default;
};

// A date and a time of day to the millisecond, without a time zone.
struct DateTimeValue {
    CivilDate date;
    std::uint32_t hour = 0;
    std::uint32_t minute = 0;
    std::uint32_t second = 0;
    std::uint32_t millisecond = 0;
    bool operator==(const DateTimeValue&) const = default;
};

bool is_valid_civil_date(std::int64_t year, std::int64_t month, std::int64_t day);
// Days since 1970-01-01 (negative before).
std::int64_t days_from_civil(const CivilDate& date);
CivilDate civil_from_days(std::int64_t days);

std::optional<DateTimeValue> excel_serial_to_datetime(double serial);
// The date of a serial number from 1.0 to 150000.0 (fraction dropped); none outside.
std::optional<CivilDate> excel_serial_to_date(double serial);

// "2024-01-15T12:00:00Z": no fraction of a second.
std::string format_utc_datetime(const DateTimeValue& value);
// "2024-01-15": the year as at least four digits.
std::string format_civil_date(const CivilDate& date);

// A date-time in one of the accepted ISO forms (an offset is applied, so the result is UTC), else a date
// at midnight; none when the text holds neither.
std::optional<DateTimeValue> parse_datetime_text(std::string_view text, DateLocale locale);
std::optional<CivilDate> parse_locale_date(std::string_view text, DateLocale locale);

// The `dateLocale` argument: "iso", "international" or "us"; null gives none. Other values give the
// reader's mismatch text in `error`.
std::optional<DateLocale> read_date_locale(const nlohmann::ordered_json& value, std::string* error = nullptr);
// The mismatch text for a `dateLocale` value, or none when it is acceptable (null included).
std::optional<std::string> check_date_locale(const nlohmann::ordered_json& value);

const char* date_locale_name(DateLocale locale);

}  // namespace quorvel
