// The FROM object of a SOQL text: sub-selects, literals, case and blanks, and texts without one.
#include "query/soql_object.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(SoqlFromObjectTest, ReadsTheTopLevelFromObjectOnly) {
    struct Case {
        const char* soql;
        std::optional<std::string> object;
    };
    // clang-format off
    const Case cases[] = {
        {"SELECT Id, Name FROM Account", "Account"},
        {"select id from account where name = 'x'", "account"},
        {"SELECT Id\nFROM\n\tOpportunity\nORDER BY Name", "Opportunity"},
        {"SELECT Id, (SELECT Id FROM Contacts), Name FROM Account", "Account"},
        {"SELECT Id, (SELECT Id FROM Contacts)FROM Account", "Account"},
        {"SELECT Id FROM Custom__c c WHERE c.Name != null", "Custom__c"},
        {"SELECT From__c, Fromage FROM Lead", "Lead"},
        {"SELECT Id FROM Account WHERE Name = 'FROM Contact'", "Account"},
        {"SELECT COUNT() FROM Case", "Case"},
        // A quoted ' inside a literal does not end it.
        {"SELECT Id FROM Account WHERE Name IN ('a\\' FROM b')", "Account"},
        {"SELECT Id FROM", std::nullopt},
        {"SELECT Id FROM Account.Contacts", std::nullopt},
        {"SELECT Id FROM 'Account'", std::nullopt},
        {"SELECT Id, (SELECT Id FROM Contacts)", std::nullopt},
        {"", std::nullopt},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(soql_from_object(c.soql), c.object) << c.soql;
}

}  // namespace
}  // namespace quorvel
