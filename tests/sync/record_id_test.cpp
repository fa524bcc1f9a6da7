#include "sync/record_id.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

struct IdCase {
    std::string input;
    std::string expected;
};

TEST(ToCaseSafeIdTest, AddsCheckCharactersToFifteenCharacterIds) {
    // clang-format off
    const IdCase cases[] = {
        // "001A0" has a capital at position 3 (8, I), "00000" none (A), "6Vm9r" one at position 1 (2, C).
        {"001A0000006Vm9r", "001A0000006Vm9rIAC"},
        {"000000000000000", "000000000000000AAA"},
        {"abcdefghijklmno", "abcdefghijklmnoAAA"},
        {"ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO555"},
        // A capital only first in each group is the lowest bit (1, B); only last is 16 (Q).
        {"A0000B0000C0000", "A0000B0000C0000BBB"},
        {"0000A0000B0000C", "0000A0000B0000CQQQ"},
        // Values 26 and 27 fall into the digits: "0ABCD" = 2+4+8+16 = 30 (4), "AB0CD" = 1+2+8+16 = 27 (1).
        {"0ABCDAB0CDzzzzz", "0ABCDAB0CDzzzzz41A"},
        // Characters that are no id characters are not checked.
        {"!@#$%^&*()-_=+~", "!@#$%^&*()-_=+~AAA"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(to_case_safe_id(c.input), c.expected) << c.input;
}

TEST(ToCaseSafeIdTest, LeavesEveryOtherTextAlone) {
    const std::string unchanged[] = {
        "",
        "001A0000006Vm9rIAC",
        // An 18-character id whose suffix does not match its first fifteen is still kept.
        "001A0000006Vm9rZZZ",
        // The demo org's 16-character ids.
        "001DEMOACC000001",
        " 001A0000006Vm9r",
        "001A0000006Vm9r ",
        "001A0000006Vm9",
        // Fifteen bytes with one above 0x7F (a lone Latin-1 byte).
        std::string("001A0000006Vm9") + static_cast<char>(0xE9),
        // Fifteen characters that take sixteen bytes.
        "001A0000006Vm9\xC3\xA9",
    };
    for (const auto& id : unchanged)
        EXPECT_EQ(to_case_safe_id(id), id) << id;
}

TEST(ToCaseSafeIdTest, IdsDifferingOnlyInCaseStayDistinct) {
    EXPECT_NE(to_case_safe_id("001a0000006vm9r"), to_case_safe_id("001A0000006Vm9r"));
    EXPECT_NE(to_case_safe_id("001a0000006vm9rAAA"), to_case_safe_id("001A0000006Vm9rIAC"));
    // Converting an already converted id changes nothing.
    EXPECT_EQ(to_case_safe_id(to_case_safe_id("001A0000006Vm9r")), "001A0000006Vm9rIAC");
}

}  // namespace
}  // namespace quorvel
