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

// Which value a date text is read as: a date, or a date-time.
enum class DateKind : std::uint8_t { Date, DateTime };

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

// The serials a date or date-time is read from: 1.0 (1899-12-31) to 150000.0 (2310-09-07) in the 1900
// date system; a serial below 1 is a time of day without a day. Days count from 1899-12-30 as LibreOffice
// Calc counts them, so serials 1 to 60 are 1899-12-31 to 1900-02-28 and no serial is the 1900-02-29 that
// never was (Excel shows those sixty serials one day later, 60 as that 29th).
inline constexpr double kFirstDateSerial = 1.0;
inline constexpr double kLastDateSerial = 150000.0;
// Days from 1899-12-30 (day 0 of the 1900 system) to 1904-01-01 (day 0 of the 1904 system).
inline constexpr double k1904SystemOffsetDays = 1462.0;

// A workbook's serial in the 1900 date system: a workbook that counts from 1904 (Excel for Mac, some
// Numbers files) gives its serials 1462 days more. Its serial 0 is 1904-01-01 itself, so a serial from 0
// to 1 there is a time on that day; a negative one names no date in either system and stays as it is.
double serial_in_1900_system(double serial, bool date1904);

// The date-time of a 1900-system serial from 1.0 to 150000.0, to the nearest millisecond; a fraction
// that rounds up to a whole day is midnight of the next day, never 24:00:00. None outside those bounds.
std::optional<DateTimeValue> excel_serial_to_datetime(double serial);
// The day of excel_serial_to_datetime's date-time (the time of day dropped); none outside the bounds.
std::optional<CivilDate> excel_serial_to_date(double serial);

// "2024-01-15T12:00:00Z", with the milliseconds written only when there are some:
// "2024-01-15T12:00:00.250Z".
std::string format_utc_datetime(const DateTimeValue& value);
// "2024-01-15": the year as at least four digits.
std::string format_civil_date(const CivilDate& date);

// A date-time in one of the accepted ISO forms (an offset is applied, so the result is UTC), else a date
// at midnight, else a date of parse_locale_date's forms followed by a time of day ("05.01.2024 09:30",
// "1/15/2025 9:30", "1/15/2025 9:30 PM"); none when the text holds none of them.
std::optional<DateTimeValue> parse_datetime_text(std::string_view text, DateLocale locale);
// ISO dates, slash dates (`locale` decides "3/4/2025"), day.month.year dates ("05.01.2024", "5.1.24"),
// and dates with month names ("15 March 2025", "Mar 15, 2025").
std::optional<CivilDate> parse_locale_date(std::string_view text, DateLocale locale);

// The one reading of a date typed as text, for every reader of date columns and every check of a date
// field: the canonical text of the date (Date) or date-time (DateTime) the text names, read with
// `locale`; none when it names none.
std::optional<std::string> canonical_date_text(std::string_view text, DateKind kind, DateLocale locale);

// "YYYY-MM-DDTHH:MM[:SS[.fraction]][Z|+HH[:MM]|+HHMM]" (or "-" offsets) exactly, nothing around it, as the
// UTC date-time it names: a text without an offset is taken as UTC, a fraction past milliseconds is cut.
// None for any other text, and for a date or time that does not exist.
std::optional<DateTimeValue> parse_iso_datetime(std::string_view text);
// Milliseconds from 1970-01-01T00:00:00 to `value` (negative before).
std::int64_t epoch_milliseconds(const DateTimeValue& value);

// The `dateLocale` argument: "iso", "international" or "us"; null gives none. Other values give the
// reader's mismatch text in `error`.
std::optional<DateLocale> read_date_locale(const nlohmann::ordered_json& value, std::string* error = nullptr);
// The mismatch text for a `dateLocale` value, or none when it is acceptable (null included).
std::optional<std::string> check_date_locale(const nlohmann::ordered_json& value);

const char* date_locale_name(DateLocale locale);

}  // namespace quorvel
