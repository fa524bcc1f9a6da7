// The allocation-free number text of exports against json_record::number_text, which the files and
// replies written before it used.
#include "export/number_chars.h"
#include "core/json_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

namespace quorvel {
namespace {

std::string appended(double value) {
    std::string out = "x";
    append_number_text(out, value);
    return out.substr(1);
}

TEST(NumberCharsTest, DoublesAsNumberTextWritesThem) {
    // clang-format off
    const double cases[] = {
        0.0, -0.0, 1.0, -1.0, 12.0, 0.5, 1.5, 149998.5, 1e15, 1e16, 1e17, 123456789012345678.0, 1e20,
        1e21, 1e-4, 1e-5, 1e-6, 1.5e-7, 0.1, 0.30000000000000004, 1.0 / 3, -2.5e-300, 5e-324,
        std::numeric_limits<double>::max(), std::numeric_limits<double>::min(), 9007199254740993.0,
        std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
    };
    // clang-format on
    for (double value : cases)
        EXPECT_EQ(appended(value), json_record::number_text(value)) << value;

    // Amounts, which take the short way: whole, and with one to three decimals, either side of zero,
    // up to the edge of that way and just past it.
    for (std::int64_t n = -200000; n <= 200000; n += 7) {
        for (double scale : {1.0, 0.1, 0.01, 0.001, 1.5, 0.25, 0.125, 12.34}) {
            const double value = static_cast<double>(n) * scale;
            ASSERT_EQ(appended(value), json_record::number_text(value)) << n << " * " << scale;
        }
    }
    for (double value : {999999999.999, 999999999.0, 1e9, 1e9 + 0.5, 123456789.123, 0.001, 0.01, 0.999,
                         107.535, 107.54, 0.1 + 0.2, 1e-3 + 1e-12, 4503599627.375})
        EXPECT_EQ(appended(value), json_record::number_text(value)) << value;

    // Every exponent, random digits.
    std::mt19937_64 random(17);
    for (int i = 0; i < 200000; ++i) {
        std::uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (i % 2) value = static_cast<double>(static_cast<std::int64_t>(random() >> (i % 64)) / 8);
        ASSERT_EQ(appended(value), json_record::number_text(value)) << bits;
    }
}

TEST(NumberCharsTest, IntegersInDecimalDigits) {
    std::string out;
    append_integer_text(out, std::int64_t{-7});
    out.push_back(' ');
    append_integer_text(out, std::numeric_limits<std::int64_t>::min());
    out.push_back(' ');
    append_integer_text(out, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(out, "-7 -9223372036854775808 18446744073709551615");
}

}  // namespace
}  // namespace quorvel
