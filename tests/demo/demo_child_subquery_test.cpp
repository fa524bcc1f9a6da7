// Parent-to-child subqueries on the demo org: each parent's related records nested under the
// relationship's name as an org nests them, the subquery's own clauses applied, and Salesforce's refusals.
#include "salesforce/demo.h"

#include <gtest/gtest.h>

namespace quorvel::demo {
namespace {

using nlohmann::json;

SoqlResult answered(const std::string& soql) {
    auto result = run_demo_soql(soql);
    EXPECT_TRUE(result.ok()) << soql << ": " << result.error().message;
    return result.ok() ? std::move(result).value() : SoqlResult{};
}

TEST(DemoChildSubqueryTest, EachParentCarriesItsOwnChildrenUnderTheRelationshipName) {
    const SoqlResult result = answered(
        "SELECT Name, (SELECT LastName, Email FROM Contacts) FROM Account WHERE Name = 'Northwind Traders'");
    ASSERT_EQ(result.records.size(), 1u);
    const json& account = result.records[0];
    EXPECT_EQ(account["Name"], "Northwind Traders");
    const json& contacts = account["Contacts"];
    ASSERT_TRUE(contacts.is_object()) << account.dump();
    EXPECT_EQ(contacts["done"], true);
    EXPECT_EQ(contacts["totalSize"], 1);
    ASSERT_EQ(contacts["records"].size(), 1u);
    const json& contact = contacts["records"][0];
    EXPECT_EQ(contact["attributes"]["type"], "Contact");
    EXPECT_EQ(contact["LastName"], "Hughes");
    EXPECT_EQ(contact["Email"], "amelia.hughes@northwind.example.com");
    EXPECT_EQ(contact.size(), 3u) << contact.dump();  // attributes and the two fields asked for

    // Every account of the org, each with only the contacts that point at it.
    const SoqlResult all = answered("SELECT Id, (SELECT AccountId FROM Contacts) FROM Account");
    ASSERT_EQ(all.records.size(), 12u);
    for (const json& record : all.records) {
        ASSERT_TRUE(record["Contacts"].is_object()) << record.dump();
        for (const json& child : record["Contacts"]["records"])
            EXPECT_EQ(child["AccountId"], record["Id"]);
    }
}

TEST(DemoChildSubqueryTest, TheSubqueryKeepsItsOwnClausesAndNoChildrenIsNull) {
    const SoqlResult result = answered(
        "SELECT Id, (SELECT Name FROM Opportunities WHERE Amount > 0 ORDER BY Name DESC LIMIT 1), "
        "(SELECT LastName FROM Contacts WHERE LastName = 'Nobody') FROM Account "
        "WHERE Id = '001DEMOACC000001'");
    ASSERT_EQ(result.records.size(), 1u);
    const json& account = result.records[0];
    ASSERT_TRUE(account["Opportunities"].is_object()) << account.dump();
    EXPECT_EQ(account["Opportunities"]["totalSize"], 1);
    EXPECT_EQ(account["Opportunities"]["records"][0]["Name"], "Northwind - Support Renewal");
    EXPECT_TRUE(account.contains("Contacts"));
    EXPECT_TRUE(account["Contacts"].is_null());

    const SoqlResult none = answered(
        "SELECT Id, (SELECT Id FROM Opportunities) FROM Account WHERE Id = "
        "'001DEMOACC000009'");
    ASSERT_EQ(none.records.size(), 1u);
    EXPECT_TRUE(none.records[0]["Opportunities"].is_null());
}

TEST(DemoChildSubqueryTest, RefusesWhatAnOrgRefuses) {
    struct Case {
        const char* soql;
        const char* starts;
    };
    const Case cases[] = {
        {"SELECT Id, (SELECT Id FROM Cases) FROM Account",
         "SOQL failed (400 Bad Request): INVALID_TYPE: \nSELECT Id, (SELECT Id FROM Cases) FROM Account\n"},
        {"SELECT Id, (SELECT Nope__c FROM Contacts) FROM Account",
         "SOQL failed (400 Bad Request): INVALID_FIELD: "},
        {"SELECT Id, (SELECT Id, (SELECT Id FROM Contacts) FROM Contacts) FROM Account",
         "SOQL failed (400 Bad Request): FUNCTIONALITY_NOT_ENABLED: The sample data does not run a subquery "
         "inside a subquery"},
    };
    for (const Case& c : cases) {
        auto result = run_demo_soql(c.soql);
        ASSERT_FALSE(result.ok()) << c.soql;
        EXPECT_EQ(result.error().message.rfind(c.starts, 0), 0u) << result.error().message;
    }
    auto unknown = run_demo_soql("SELECT Id, (SELECT Id FROM Cases) FROM Account");
    ASSERT_FALSE(unknown.ok());
    EXPECT_NE(
        unknown.error().message.find("Didn't understand relationship 'Cases' in FROM part of query call"),
        std::string::npos);
}

}  // namespace
}  // namespace quorvel::demo
