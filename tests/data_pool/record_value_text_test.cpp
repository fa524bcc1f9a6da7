// Record values as the cells of a pool: every JSON kind, numbers as JSON writes them.
#include "data_pool/record_value_text.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Each case parses a piece of JSON and compares the resulting cell text exactly. Null and the
// empty string both give an empty cell. An object whose Name is a string shrinks to that name, so
// the User record gives Ann, while a Name that is a number or null leaves the object written out
// as compact JSON with Id sorted before Name.
TEST(RecordValueToTextTest, EveryKindOfValue) {
    struct Case {
        const char* json;
        std::string text;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"null", ""},
        {"true", "true"},
        {"false", "false"},
        {"42", "42"},
        {"-12", "-12"},
        {"18446744073709551615", "18446744073709551615"},
        {"1500.0", "1500.0"},
        {"0.1", "0.1"},
        {"-2.5", "-2.5"},
        {"1e100", "1e+100"},
        {"\"Acme, Inc.\"", "Acme, Inc."},
        {"\"\"", ""},
        {"[1, \"a\", null]", "[1,\"a\",null]"},
        {"{\"Name\": \"Ann\", \"attributes\": {\"type\": \"User\"}}", "Ann"},
        {"{\"Name\": 7, \"Id\": \"005\"}", "{\"Id\":\"005\",\"Name\":7}"},
        {"{\"Name\": null}", "{\"Name\":null}"},
        {"{\"Id\": \"001\"}", "{\"Id\":\"001\"}"},
        {"{}", "{}"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(record_value_to_text(RecordJson::parse(c.json)), c.text) << c.json;
}

TEST(RecordValueToTextTest, InvalidUtf8InsideAnArrayIsReplacedNotThrown) {
    // The byte FF can never occur in UTF-8, so the cell must carry EF BF BD (U+FFFD) in its place
    // and keep the letter before it.
    RecordJson array = RecordJson::array({std::string("a\xFF")});
    EXPECT_EQ(record_value_to_text(array), "[\"a\xEF\xBF\xBD\"]");
}

}  // namespace
}  // namespace quorvel
