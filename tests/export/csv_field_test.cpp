// CSV fields are quoted exactly when they hold a comma, a quote or a line break, wherever it stands.
#include "export/csv_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

std::string field_text(std::string_view field) {
    std::string out;
    append_csv_field(out, field);
    return out;
}

TEST(CsvFieldTest, QuotedOnlyForCommasQuotesAndLineBreaksAtAnyPlace) {
    // Plain bytes around the one that matters, at every place across two eight-byte words and a tail,
    // with bytes above 0x7F (UTF-8) beside it, which hold the comma's and the quote's low bits.
    const std::string filler = "a\xC3\xA9\xE6\xA0\xAA\xAC\xA2 b-cd";
    for (char special : {',', '"', '\r', '\n'}) {
        for (std::size_t length = 1; length <= 20; ++length) {
            for (std::size_t at = 0; at < length; ++at) {
                std::string field;
                for (std::size_t i = 0; i < length; ++i)
                    field.push_back(i == at ? special : filler[i % filler.size()]);
                std::string expected = "\"";
                for (char c : field) {
                    expected.push_back(c);
                    if (c == '"') expected.push_back('"');
                }
                expected.push_back('"');
                ASSERT_EQ(field_text(field), expected) << length << " " << at << " " << int(special);
            }
        }
    }
    for (std::size_t length = 0; length <= 20; ++length) {
        const std::string plain = (filler + filler).substr(0, length);
        EXPECT_EQ(field_text(plain), plain) << length;
    }
    EXPECT_EQ(field_text("Tab\there;semicolon"), "Tab\there;semicolon");
}

}  // namespace
}  // namespace quorvel
