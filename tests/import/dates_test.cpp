// The value rules of read-back files: dates in every accepted form and locale, serial numbers, and the
// text and JSON forms of cells.
#include "import/dates.h"
#include "import/cell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvel {
namespace {

std::string date_or_none(std::string_view text, DateLocale locale) {
    auto date = parse_locale_date(text, locale);
    return date ? format_civil_date(*date) : "none";
}

std::string datetime_or_none(std::string_view text, DateLocale locale = DateLocale::Iso) {
    auto value = parse_datetime_text(text, locale);
    return value ? format_utc_datetime(*value) : "none";
}

TEST(LocaleDateTest, ReadsEveryAcceptedFormInEachLocale) {
    struct Case {
        const char* text;
        const char* iso;
        const char* us;
    };
    // clang-format off
    const Case cases[] = {
        {"03/04/2024", "2024-04-03", "2024-03-04"},
        {"13/04/2024", "2024-04-13", "2024-04-13"},
        {"04/13/2024", "2024-04-13", "2024-04-13"},
        {"1/2/24", "2024-02-01", "2024-01-02"},
        {"31/02/2024", "none", "none"},
        {"13/13/2024", "none", "none"},
        {"0/5/2024", "none", "none"},
        {"2024/01/15", "2024-01-15", "2024-01-15"},
        {"2024-01-15", "2024-01-15", "2024-01-15"},
        {"2024-01-15T10:30:00.000+0000", "2024-01-15", "2024-01-15"},
        {"15-01-2024", "2024-01-15", "2024-01-15"},
        {"15-Jan-2024", "2024-01-15", "2024-01-15"},
        {"15 jan 2024", "2024-01-15", "2024-01-15"},
        {"15 January 2024", "2024-01-15", "2024-01-15"},
        {"Jan 15, 2024", "2024-01-15", "2024-01-15"},
        {"JANUARY 15, 2024", "2024-01-15", "2024-01-15"},
        {"15-1-24", "0015-01-24", "0015-01-24"},
        {"1/2/2024 10:30", "none", "none"},
        // Day, month and year between full stops are always day first.
        {"05.01.2024", "2024-01-05", "2024-01-05"},
        {"5.1.24", "2024-01-05", "2024-01-05"},
        {"31.12.1999", "1999-12-31", "1999-12-31"},
        {"30.02.2024", "none", "none"},
        {"05.01.202", "none", "none"},
        {"1.5", "none", "none"},
        {"1.000", "none", "none"},
        {"1.234.567", "none", "none"},
        {"  15/01/2024 \t", "2024-01-15", "2024-01-15"},
        {"   ", "none", "none"},
        {"", "none", "none"},
        {"soon", "none", "none"},
        {"29/02/2023", "none", "none"},
        {"29/02/2024", "2024-02-29", "2024-02-29"},
        {"+15/01/2024", "2024-01-15", "2024-01-15"},
        {"1/2/+5", "2005-02-01", "2005-01-02"},
        {"15/01/99999999999", "none", "none"},
        {"2024-13-01", "none", "none"},
        {"\xC2\xA0" "2024-01-15\xE3\x80\x80", "2024-01-15", "2024-01-15"},
        {"2024-01-1\xC3\xA9", "none", "none"},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(date_or_none(c.text, DateLocale::Iso), c.iso) << c.text;
        EXPECT_EQ(date_or_none(c.text, DateLocale::International), c.iso) << c.text;
        EXPECT_EQ(date_or_none(c.text, DateLocale::Us), c.us) << c.text;
    }
}

TEST(DateTimeTextTest, ReadsIsoFormsAndFallsBackToDates) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // clang-format off
    const Case cases[] = {
        {"2024-01-15T10:30:00.000+0000", "2024-01-15T10:30:00Z"},
        {"2024-01-15T10:30:00+00:00", "2024-01-15T10:30:00Z"},
        {"2024-01-15T10:30:00.123Z", "2024-01-15T10:30:00.123Z"},
        {"2024-03-01T08:30:17.250+0000", "2024-03-01T08:30:17.250Z"},
        {"2024-03-01T08:30:17.005Z", "2024-03-01T08:30:17.005Z"},
        {"2024-03-01T23:59:59.999-00:30", "2024-03-02T00:29:59.999Z"},
        {"2024-01-15T10:30:00Z", "2024-01-15T10:30:00Z"},
        {"2024-01-15 10:30:00", "2024-01-15T10:30:00Z"},
        {"2024-01-15T10:30:00", "2024-01-15T10:30:00Z"},
        {"2024-01-15", "2024-01-15T00:00:00Z"},
        {"15/01/2024", "2024-01-15T00:00:00Z"},
        // A non-zero offset moves the clock to UTC, since the result is written with "Z".
        {"2024-01-15T10:30:00.000+0100", "2024-01-15T09:30:00Z"},
        {"2024-01-15T23:30:00-02:30", "2024-01-16T02:00:00Z"},
        {"2024-01-01T00:15:00+01:00", "2023-12-31T23:15:00Z"},
        {"2024-01-15T24:00:00Z", "2024-01-15T00:00:00Z"},  // no time of day: the date prefix still reads
        {"2024-01-15T10:30:00.12Z", "2024-01-15T00:00:00Z"},
        {"2024-01-15T10:30:00z", "2024-01-15T00:00:00Z"},
        {"  2024-01-15T10:30:00Z  ", "2024-01-15T10:30:00Z"},
        {"soon", "none"},
        {"", "none"},
        // A date of the user's locale and a time of day, as spreadsheet programs save date-times.
        {"1/2/2024 10:30", "2024-02-01T10:30:00Z"},
        {"1/15/2025 9:30", "2025-01-15T09:30:00Z"},
        {"1/15/2025 9:30 PM", "2025-01-15T21:30:00Z"},
        {"12/15/2025 12:05 am", "2025-12-15T00:05:00Z"},
        {"05.01.2024 09:30", "2024-01-05T09:30:00Z"},
        {"05.01.2024 09:30:15", "2024-01-05T09:30:15Z"},
        {"05.01.2024", "2024-01-05T00:00:00Z"},
        {"05.01.2024 25:00", "none"},
        {"05.01.2024 9:5", "none"},
        {"1/15/2025 9:3", "none"},
        {"1/15/2025 13:00 PM", "none"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(datetime_or_none(c.text), c.expected) << c.text;
}

TEST(SerialNumberTest, ConvertsWithinBoundsToTheNearestMillisecond) {
    struct Case {
        double serial;
        const char* expected;
    };
    // clang-format off
    const Case cases[] = {
        {1, "1899-12-31T00:00:00Z"},
        {45306, "2024-01-15T00:00:00Z"},
        {45306.5, "2024-01-15T12:00:00Z"},
        {45306.75, "2024-01-15T18:00:00Z"},
        // As a workbook stores 14:25:36, a hair below the second.
        {45306.60111111111, "2024-01-15T14:25:36Z"},
        {45352.35436631944, "2024-03-01T08:30:17.250Z"},
        {45306.99999999, "2024-01-15T23:59:59.999Z"},
        // Less than half a millisecond before midnight is midnight of the next day, never 24:00:00.
        {45306.999999999, "2024-01-16T00:00:00Z"},
        {150000, "2310-09-07T00:00:00Z"},
        {1.0 - 1e-16, "none"},
        {0.5, "none"},
        {150000.5, "none"},
        {-3, "none"},
        {std::numeric_limits<double>::quiet_NaN(), "none"},
        {std::numeric_limits<double>::infinity(), "none"},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto value = excel_serial_to_datetime(c.serial);
        EXPECT_EQ(value ? format_utc_datetime(*value) : "none", c.expected) << c.serial;
    }
    auto late = excel_serial_to_datetime(std::nextafter(2.0, 0.0));
    ASSERT_TRUE(late);
    EXPECT_EQ(format_utc_datetime(*late), "1900-01-01T00:00:00Z");
    EXPECT_EQ(excel_serial_to_date(std::nextafter(2.0, 0.0)), (CivilDate{1900, 1, 1}));
    EXPECT_EQ(excel_serial_to_date(45306.75), (CivilDate{2024, 1, 15}));
}

TEST(SerialNumberTest, EveryWholeSecondAndMillisecondReadsBackExactly) {
    // A time written as a serial (the day plus its fraction of 86,400 seconds) is read back as that
    // time: cutting the product instead would read about half of all seconds one second early.
    int wrong = 0;
    for (int second = 0; second < 86'400; ++second) {
        auto value = excel_serial_to_datetime(45306.0 + second / 86'400.0);
        if (!value || value->date != CivilDate{2024, 1, 15} ||
            value->hour * 3600 + value->minute * 60 + value->second != static_cast<std::uint32_t>(second) ||
            value->millisecond != 0)
            ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    for (int ms = 0; ms < 1000; ++ms) {
        auto value = excel_serial_to_datetime(45306.0 + (30'017'000 + ms) / 86'400'000.0);
        ASSERT_TRUE(value);
        EXPECT_EQ(value->second, 17u) << ms;
        EXPECT_EQ(value->millisecond, static_cast<std::uint32_t>(ms));
    }
}

TEST(SerialNumberTest, A1904WorkbookCountsItsDatedSerialsFrom1904) {
    EXPECT_EQ(serial_in_1900_system(45306.25, false), 45306.25);
    EXPECT_EQ(serial_in_1900_system(43844.25, true), 45306.25);
    EXPECT_EQ(format_civil_date(*excel_serial_to_date(serial_in_1900_system(1.0, true))), "1904-01-02");
}

// The first serials of each calendar, read as LibreOffice Calc shows them when it opens an xlsx whose
// cells hold them with a date-time format (soffice --convert-to csv): its day 0 is 1899-12-30, so the
// 1900 system never reaches the 1900-02-29 that Excel counts, and a 1904 workbook's serial 0 is
// 1904-01-01. In the 1900 system a serial below 1 is a time of day alone, which names no date.
TEST(SerialNumberTest, TheFirstSerialsOfEachCalendarReadAsCalcShowsThem) {
    struct Case {
        double serial;
        bool date1904;
        const char* expected;
    };
    // clang-format off
    const Case cases[] = {
        {0, false, "none"},
        {0.25, false, "none"},
        {1, false, "1899-12-31T00:00:00Z"},
        {1.5, false, "1899-12-31T12:00:00Z"},
        {2, false, "1900-01-01T00:00:00Z"},
        {59, false, "1900-02-27T00:00:00Z"},
        {60, false, "1900-02-28T00:00:00Z"},
        {60.5, false, "1900-02-28T12:00:00Z"},
        {61, false, "1900-03-01T00:00:00Z"},
        {62, false, "1900-03-02T00:00:00Z"},
        {1462, false, "1904-01-01T00:00:00Z"},
        {0, true, "1904-01-01T00:00:00Z"},
        {0.25, true, "1904-01-01T06:00:00Z"},
        {1, true, "1904-01-02T00:00:00Z"},
        {1.5, true, "1904-01-02T12:00:00Z"},
        {59, true, "1904-02-29T00:00:00Z"},
        {60, true, "1904-03-01T00:00:00Z"},
        {1462, true, "1908-01-02T00:00:00Z"},
        {-1, true, "none"},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto value = excel_serial_to_datetime(serial_in_1900_system(c.serial, c.date1904));
        EXPECT_EQ(value ? format_utc_datetime(*value) : "none", c.expected)
            << c.serial << (c.date1904 ? " (1904)" : " (1900)");
    }
}

TEST(DateTimeFormatTest, WritesMillisecondsOnlyWhenThereAreSome) {
    DateTimeValue value{{2024, 3, 1}, 8, 30, 17, 0};
    EXPECT_EQ(format_utc_datetime(value), "2024-03-01T08:30:17Z");
    value.millisecond = 250;
    EXPECT_EQ(format_utc_datetime(value), "2024-03-01T08:30:17.250Z");
    value.millisecond = 5;
    EXPECT_EQ(format_utc_datetime(value), "2024-03-01T08:30:17.005Z");
    value.millisecond = 999;
    EXPECT_EQ(format_utc_datetime(value), "2024-03-01T08:30:17.999Z");
}

TEST(CivilDateTest, FormatsYearsWithAtLeastFourDigitsAndRoundTripsDays) {
    EXPECT_EQ(format_civil_date({15, 1, 24}), "0015-01-24");
    EXPECT_EQ(format_civil_date({-5, 3, 1}), "-0005-03-01");
    EXPECT_EQ(format_civil_date({12345, 12, 31}), "12345-12-31");
    for (std::int64_t day : {-800000LL, -1LL, 0LL, 1LL, 19737LL, 90000000LL}) {
        CivilDate date = civil_from_days(day);
        EXPECT_EQ(days_from_civil(date), day);
        EXPECT_TRUE(is_valid_civil_date(date.year, date.month, date.day));
    }
}

TEST(CellTextTest, WritesEachKind) {
    struct Case {
        Cell cell;
        const char* text;
        nlohmann::json json;
    };
    // clang-format off
    const Case cases[] = {
        {EmptyCell{}, "", nullptr},
        {std::string(""), "", nullptr},
        {std::string("Acme"), "Acme", "Acme"},
        {std::int64_t{-42}, "-42", -42},
        {1234.0, "1234", 1234.0},
        {-3.0, "-3", -3.0},
        {-0.0, "0", -0.0},
        {0.25, "0.25", 0.25},
        {0.1, "0.1", 0.1},
        {1e15, "1000000000000000", 1e15},
        {1.5e20, "150000000000000000000", 1.5e20},
        {std::numeric_limits<double>::quiet_NaN(), "NaN", nullptr},
        {std::numeric_limits<double>::infinity(), "inf", nullptr},
        {-std::numeric_limits<double>::infinity(), "-inf", nullptr},
        {true, "true", true},
        {false, "false", false},
        {DateTimeCell{45306.0}, "45306", "45306"},
        {DateTimeCell{45306.5}, "45306.5", "45306.5"},
        {IsoDateTimeCell{"2024-01-15T10:00:00"}, "2024-01-15T10:00:00", "2024-01-15T10:00:00"},
        {IsoDurationCell{""}, "", ""},
        {CellErrorKind::NA, "<error: NA>", "<error: NA>"},
        {CellErrorKind::Div0, "<error: Div0>", "<error: Div0>"},
        {CellErrorKind::GettingData, "<error: GettingData>", "<error: GettingData>"},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(sheet_cell_to_text(c.cell), c.text);
        EXPECT_EQ(cell_to_json(c.cell), c.json) << c.text;
    }
    EXPECT_EQ(cell_to_json(3.0).dump(), "3.0");
}

TEST(DateLocaleArgumentTest, AcceptsTheThreeNamesExactly) {
    using OJson = nlohmann::ordered_json;
    EXPECT_EQ(read_date_locale(OJson("iso")), DateLocale::Iso);
    EXPECT_EQ(read_date_locale(OJson("international")), DateLocale::International);
    EXPECT_EQ(read_date_locale(OJson("us")), DateLocale::Us);
    EXPECT_EQ(read_date_locale(OJson()), std::nullopt);
    EXPECT_EQ(check_date_locale(OJson()), std::nullopt);
    EXPECT_EQ(check_date_locale(OJson("US")),
              "unknown variant `US`, expected one of `iso`, `international`, `us`");
    EXPECT_EQ(check_date_locale(OJson(5)), "invalid type: integer `5`, expected enum DateLocale");
}

}  // namespace
}  // namespace quorvel
