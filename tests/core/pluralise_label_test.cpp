// Plural names of objects.
#include "core/pluralise_label.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// A final y becomes ies and a final s leaves the name as it is, so Address stays Address. Any
// other ending gains an s, even the empty name and `Invoice__c`.
TEST(PluraliseLabelTest, NamesTakeTheirEnglishPlural) {
    // clang-format off
    const std::pair<const char*, const char*> cases[] = {
        {"Case", "Cases"},
        {"Opportunity", "Opportunities"},
        {"Account", "Accounts"},
        {"Territory", "Territories"},
        {"Address", "Address"},
        {"Invoice__c", "Invoice__cs"},
        {"", "s"},
        {"case", "cases"},
        {"y", "ies"},
    };
    // clang-format on
    for (const auto& [name, plural] : cases)
        EXPECT_EQ(pluralise_label(name), plural) << name;
}

}  // namespace
}  // namespace quorvel
