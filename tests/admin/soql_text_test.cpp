// Id lists for the audits' IN clauses, and the test for the object that carries amounts.
#include "admin/soql_text.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Gives u0, u1 and so on, so the number in an id is its position in the input and a lost or
// swapped id shows at once.
std::vector<std::string> ids(size_t n) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back("u" + std::to_string(i));
    return out;
}

TEST(SoqlTextTest, IdsGoInQuotedGroupsOfAtMost200) {
    // clang-format off
    const std::pair<size_t, std::vector<size_t>> cases[] = {
        {0, {}},
        {1, {1}},
        {200, {200}},
        {201, {200, 1}},
        {450, {200, 200, 50}},
    };
    // clang-format on
    for (const auto& [count, sizes] : cases) {
        // An empty input must give no group at all, because an empty IN list is not valid SOQL.
        auto groups = quoted_id_groups(ids(count));
        ASSERT_EQ(groups.size(), sizes.size()) << count;
        // Position in the input where the current group starts. For 450 ids it runs 0, 200, 400,
        // so the last group holds u400 to u449.
        size_t first = 0;
        for (size_t g = 0; g < groups.size(); ++g) {
            std::string expected;
            for (size_t i = first; i < first + sizes[g]; ++i)
                expected += (i > first ? ", '" : "'") + std::string("u") + std::to_string(i) + "'";
            EXPECT_EQ(groups[g], expected);
            first += sizes[g];
        }
    }
    // The quote and the backslash each get a backslash in front, so neither can end the literal
    // early or alter what follows it.
    EXPECT_EQ(quoted_id_groups({"a'b", "c\\d", "e"}), std::vector<std::string>{"'a\\'b', 'c\\\\d', 'e'"});
}

TEST(SoqlTextTest, OnlyOpportunityInAnyAsciiCaseCarriesAmounts) {
    // clang-format off
    EXPECT_TRUE(is_opportunity_object("Opportunity"));
    EXPECT_TRUE(is_opportunity_object("opportunity"));
    EXPECT_TRUE(is_opportunity_object("OPPORTUNITY"));
    // Near misses: a longer word, a name that merely starts with Opportunity, and one letter too
    // few. The comparison covers the whole name, not a prefix.
    EXPECT_FALSE(is_opportunity_object("Opportunities"));
    EXPECT_FALSE(is_opportunity_object("OpportunityLineItem"));
    EXPECT_FALSE(is_opportunity_object("Opportunit"));
    EXPECT_FALSE(is_opportunity_object(""));
    // clang-format on
}

}  // namespace
}  // namespace quorvel
