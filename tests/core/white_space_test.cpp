#include "core/white_space.h"
#include "core/ascii_case.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(WhiteSpaceTest, TrimsUnicodeBlanksOnly) {
    EXPECT_EQ(trim_unicode_white_space(" \t\r\n x y \v\f"), "x y");
    EXPECT_EQ(trim_unicode_white_space("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break and ideographic space
    EXPECT_EQ(trim_unicode_white_space("\xE2\x80\x8Bx"),
              "\xE2\x80\x8Bx");                             // zero-width space is not White_Space
    EXPECT_EQ(trim_unicode_white_space(" \xFF "), "\xFF");  // invalid bytes are kept
    EXPECT_EQ(trim_unicode_white_space("   "), "");
    EXPECT_TRUE(is_unicode_white_space(0x85));
    EXPECT_TRUE(is_unicode_white_space(0x200A));
    EXPECT_FALSE(is_unicode_white_space(0x200B));
}

// Only A to Z fold: the bytes beside them in ASCII and every byte of a multi-byte character stay.
TEST(AsciiCaseTest, FoldsOnlyAsciiLetters) {
    EXPECT_EQ(ascii_lowered("@AZ[`az{"), "@az[`az{");
    EXPECT_EQ(ascii_lowered("\xC3\x80"
                            "BC \xC3\x89"),
              "\xC3\x80"
              "bc \xC3\x89");  // "ÀBC É"
    EXPECT_TRUE(ascii_iequals("BillingCity", "billingcity"));
    EXPECT_FALSE(ascii_iequals("\xC3\xA9", "\xC3\x89"));  // é and É
    EXPECT_FALSE(ascii_iequals("Id", "Ids"));
    EXPECT_FALSE(ascii_iequals("[", "{"));
    EXPECT_TRUE(ascii_iends_with("Report.XLSX", ".xlsx"));
    EXPECT_FALSE(ascii_iends_with("xlsx", ".xlsx"));
    EXPECT_FALSE(ascii_iends_with("Report.xlsx.csv", ".xlsx"));
}

}  // namespace
}  // namespace quorvel
