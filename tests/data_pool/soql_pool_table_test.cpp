// The describe types a query pool keeps, and the org's date and date-time texts as the pool stores them.
#include "data_pool/soql_pool_table.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Four number types share one kind, and date and datetime each have their own. The rest stay text,
// including time and the compound address, so a type listed as text here is one for which the pool
// builds no special column.
TEST(SoqlPoolTableTest, DescribeTypesGiveTheColumnKinds) {
    using K = PoolColumnKind;
    for (auto [type, kind] : std::vector<std::pair<const char*, K>>{{"double", K::Number},
                                                                    {"currency", K::Number},
                                                                    {"percent", K::Number},
                                                                    {"int", K::Number},
                                                                    {"boolean", K::Boolean},
                                                                    {"date", K::Date},
                                                                    {"datetime", K::Timestamp},
                                                                    {"string", K::Text},
                                                                    {"id", K::Text},
                                                                    {"reference", K::Text},
                                                                    {"picklist", K::Text},
                                                                    {"time", K::Text},
                                                                    {"address", K::Text}})
        EXPECT_EQ(pool_column_kind_of_field(type), kind) << type;
}

TEST(SoqlPoolTableTest, DatesAndDateTimesAsTheOrgWritesThem) {
    // Dates are counted in days from 1970-01-01, and earlier ones are negative.
    EXPECT_EQ(salesforce_date_days("1970-01-01"), 0);
    // The first of January 2024 is day 19723; 31 days of January and 28 of February lead to 19782.
    // This leap day is valid, while the same day in 2023 is refused below.
    EXPECT_EQ(salesforce_date_days("2024-02-29"), 19782);
    EXPECT_EQ(salesforce_date_days("1969-12-31"), -1);
    // Month and day need two digits, and a date followed by a time is refused instead of being
    // cut.
    for (const char* no : {"2023-02-29", "2024-13-01", "2024-04-31", "2024-1-15", "2024-01-15T00:00:00", ""})
        EXPECT_FALSE(salesforce_date_days(no)) << no;

    // Microseconds in one day: 86400 seconds times 1000000.
    constexpr std::int64_t kDay = 86400000000;
    struct Case {
        const char* text;
        std::optional<std::int64_t> micros;
    };
    // The offset is subtracted to reach UTC: 01:00 at +0100 is midnight, and 23:30 at -00:30 is
    // midnight of the next day. A text without a zone is read as UTC. Fractions count by place, so
    // .5 is 500000 microseconds. Refused are a blank for the T, hour 24, a point without digits,
    // an offset without minutes, and anything after the zone.
    const std::vector<Case> cases = {
        {"1970-01-02T00:00:00.000+0000", kDay},
        {"1970-01-02T00:00:00Z", kDay},
        {"1970-01-02T00:00:00", kDay},
        {"1970-01-02T01:00:00.000+0100", kDay},
        {"1970-01-01T23:30:00.000-00:30", kDay},
        {"1970-01-02T00:00:00.123456Z", kDay + 123456},
        {"1970-01-02T00:00:00.5+0000", kDay + 500000},
        {"1970-01-02 00:00:00", std::nullopt},
        {"1970-01-02T24:00:00Z", std::nullopt},
        {"1970-01-02T00:00:00.Z", std::nullopt},
        {"1970-01-02T00:00:00+01", std::nullopt},
        {"1970-01-02T00:00:00Zx", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(salesforce_date_time_micros(c.text), c.micros) << c.text;
}

}  // namespace
}  // namespace quorvel
