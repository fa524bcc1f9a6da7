#include "core/utf8.h"
#include "salesforce/demo.h"
#include "salesforce/demo_hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::demo {
namespace {

using nlohmann::json;
using Names = std::vector<std::string>;

SoqlResult run_ok(const std::string& soql) {
    auto result = run_demo_soql(soql);
    EXPECT_TRUE(result.ok()) << soql << ": " << result.error().message;
    return result.ok() ? std::move(result).value() : SoqlResult{};
}

// The stored names of the records answered, found by their Id: the queries need select no more than it.
Names names_of(const SoqlResult& result) {
    Names names;
    for (const auto& record : result.records) {
        std::string name = record.value("Name", std::string("?"));
        const std::string type = record["attributes"].value("type", std::string());
        for (const auto& stored : demo_records(type))
            if (!record.contains("Name") && stored["Id"] == record.value("Id", json()))
                name = stored.value("Name", std::string("?"));
        names.push_back(name);
    }
    return names;
}

TEST(DemoDataTest, DocumentShape) {
    ASSERT_EQ(demo_objects().size(), 8u);
    auto accounts = demo_records("Account");
    ASSERT_EQ(accounts.size(), 12u);
    EXPECT_EQ(accounts[0]["Id"], "001DEMOACC000001");
    EXPECT_EQ(accounts[0]["attributes"],
              json({{"type", "Account"}, {"url", "/services/data/v62.0/sobjects/Account/001DEMOACC000001"}}));
    EXPECT_EQ(accounts[9]["AnnualRevenue"], 88000000);
    EXPECT_EQ(accounts[0].size(), 11u);  // ten fields and "attributes"
    auto opportunities = demo_records("Opportunity");
    ASSERT_EQ(opportunities.size(), 12u);
    EXPECT_EQ(opportunities[8]["AccountId"], "001DEMOACC000010");  // Southridge
    EXPECT_EQ(opportunities[8]["CloseDate"], "2026-06-30");
    auto contacts = demo_records("Contact");
    ASSERT_EQ(contacts.size(), 13u);  // the thirteenth has no account
    for (size_t n = 0; n < 12; ++n) {
        EXPECT_EQ(contacts[n]["AccountId"], accounts[n]["Id"]);
        EXPECT_EQ(contacts[n]["MailingCity"], accounts[n]["BillingCity"]);
        EXPECT_EQ(contacts[n]["Id"].get<std::string>().size(), 16u);
    }
    EXPECT_EQ(contacts[11]["Title"], "Site Manager");
    EXPECT_TRUE(demo_records("account").empty());
    EXPECT_TRUE(demo_records("lead").empty());
    EXPECT_TRUE(demo_records("Campaign").empty());
    // Members are written in byte order of their names: "attributes" comes last.
    EXPECT_EQ(accounts[0].items().begin().key(), "AnnualRevenue");
}

TEST(JsonValueTextTest, Forms) {
    EXPECT_EQ(json_value_text(json(true)), "true");
    EXPECT_EQ(json_value_text(json(false)), "false");
    EXPECT_EQ(json_value_text(json(4200000)), "4200000");
    EXPECT_EQ(json_value_text(json(-12)), "-12");
    EXPECT_EQ(json_value_text(json(1.5)), "1.5");
    EXPECT_EQ(json_value_text(json(0.1)), "0.1");
    EXPECT_EQ(json_value_text(json("x y")), "x y");
    EXPECT_EQ(json_value_text(json(nullptr)), "");
    EXPECT_EQ(json_value_text(json::array({1})), "");
    EXPECT_EQ(json_value_text(json::object()), "");
}

TEST(RunDemoSoqlTest, SelectReturnsTheSelectedFields) {
    // As Salesforce answers: "attributes" and the fields the query chose, under their API names, a field
    // without a value as null.
    auto all = run_ok("SELECT Id, name FROM Account");
    EXPECT_EQ(all.total_size, 12u);
    ASSERT_EQ(all.records.size(), 12u);
    EXPECT_EQ(all.records[0], json({{"Id", "001DEMOACC000001"},
                                    {"Name", "Northwind Traders"},
                                    {"attributes", demo_records("Account")[0]["attributes"]}}));
    EXPECT_EQ(run_ok("SELECT Id, CreatedDate FROM Account").records[0]["CreatedDate"], nullptr);

    // COUNT() answers as Salesforce does: the count in the total size, no records, up to any LIMIT.
    auto count = run_ok("SELECT COUNT() FROM Contact");
    EXPECT_EQ(count.total_size, 13u);
    EXPECT_TRUE(count.records.empty());
    auto filtered = run_ok("select count ( ) FROM Account WHERE Industry = 'Retail'");
    EXPECT_EQ(filtered.total_size, 2u);
    EXPECT_TRUE(filtered.records.empty());
    EXPECT_EQ(run_ok("SELECT COUNT() FROM Account LIMIT 5").total_size, 5u);
    EXPECT_EQ(run_ok("SELECT COUNT() FROM Account LIMIT 50").total_size, 12u);
    EXPECT_EQ(run_ok("SELECT Id\nFROM Account").records.size(), 12u);
    EXPECT_EQ(run_ok("SELECT Id\tFROM\r\nAccount").records.size(), 12u);
    EXPECT_EQ(run_ok("SELECT Id\xC2\xA0"
                     "FROM Account")
                  .records.size(),
              12u);  // no-break space
}

// Every refusal reads as an org's 400 reply does, in one voice: "SOQL failed (400 Bad Request): CODE: ".
TEST(RunDemoSoqlTest, Failures) {
    struct Case {
        const char* soql;
        const char* code;
        const char* words;
    };
    // clang-format off
    const Case cases[] = {
        {"select id from account", "INVALID_TYPE", "sObject type 'account' is not supported."},
        {"SELECT Id Account", "MALFORMED_QUERY", "\nSELECT Id Account\n                ^\nERROR at Row:1:Column:17\nunexpected token: '<EOF>'"},
        {"", "MALFORMED_QUERY", "unexpected token: '<EOF>'"},
        {"SELECT Id FROM", "MALFORMED_QUERY", "unexpected token: '<EOF>'"},
        {"SELECT Id FROM ", "INVALID_TYPE", "sObject type '' is not supported."},
        {"SELECT Id FROM Campaign", "INVALID_TYPE", "\nSELECT Id FROM Campaign\n               ^\nERROR at Row:1:Column:16\nsObject type 'Campaign' is not supported. If you are attempting to use a custom object"},
        // The six bytes taken for SELECT would end inside the euro sign.
        {"SELE\u20AC Id FROM Account", "MALFORMED_QUERY", "unexpected token: 'SELE\u20AC'"},
        {"Id FROM Account", "MALFORMED_QUERY", "\nId FROM Account\n^\nERROR at Row:1:Column:1\nunexpected token: 'Id'"},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto result = run_demo_soql(c.soql);
        ASSERT_FALSE(result.ok()) << c.soql;
        EXPECT_EQ(result.error().code, codes::kApi) << c.soql;
        const std::string& message = result.error().message;
        EXPECT_EQ(message.rfind(std::string("SOQL failed (400 Bad Request): ") + c.code + ": ", 0), 0u)
            << message;
        EXPECT_NE(message.find(c.words), std::string::npos) << message;
    }
}

constexpr const char* kCustomField =
    "'. If you are attempting to use a custom field, be sure to append the '__c' after the custom field "
    "name. Please reference your WSDL or the describe call for the appropriate names.";

TEST(RunDemoSoqlTest, RefusesWhatSalesforceRefusesInItsWords) {
    auto unknown = run_demo_soql("SELECT Id, Foo FROM Account");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(),
              make_app_error_owned(codes::kApi, std::string("SOQL failed (400 Bad Request): "
                                                            "INVALID_FIELD: \n"
                                                            "SELECT Id, Foo FROM Account\n"
                                                            "           ^\n"
                                                            "ERROR at Row:1:Column:12\n"
                                                            "No such column 'Foo' on entity 'Account") +
                                                    kCustomField));
    auto open_quote = run_demo_soql("SELECT Id FROM Account WHERE Name = 'Tailspin");
    ASSERT_FALSE(open_quote.ok());
    EXPECT_EQ(open_quote.error().message,
              "SOQL failed (400 Bad Request): MALFORMED_QUERY: \n"
              "SELECT Id FROM Account WHERE Name = 'Tailspin\n"
              "                                            ^\n"
              "ERROR at Row:1:Column:45\n"
              "line 1:45 mismatched character '<EOF>' expecting '''");

    struct Case {
        const char* soql;
        std::string ending;  // of the message: where, and what is wrong
    };
    const std::string field = kCustomField;
    const std::string relationship =
        "' in field path. If you are attempting to use a custom relationship, be sure to append the '__r' "
        "after the custom relationship name. Please reference your WSDL or the describe call for the "
        "appropriate names.";
    // clang-format off
    const Case cases[] = {
        {"SELECT Account.Nmae FROM Contact", "Column:8\nNo such column 'Nmae' on entity 'Account" + field},
        {"SELECT Creator.Name FROM Opportunity", "Column:8\nDidn't understand relationship 'Creator" + relationship},
        {"SELECT Id FROM Account ORDER BY Nothing", "Column:33\nNo such column 'Nothing' on entity 'Account" + field},
        {"SELECT Id FROM Account WHERE Revenue > 5", "Column:30\nNo such column 'Revenue' on entity 'Account" + field},
        {"SELECT Industry, SUM(Revenue) FROM Account GROUP BY Industry", "Column:22\nNo such column 'Revenue' on entity 'Account" + field},
        {"SELECT Id FROM Opportunity WHERE AccountId IN (SELECT Id FROM Account WHERE Kind = 'x')", "Column:77\nNo such column 'Kind' on entity 'Account" + field},
        {"SELECT Id FROM Account WHERE Name = 'it\\'s", "Column:42\nline 1:42 mismatched character '<EOF>' expecting '''"},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto result = run_demo_soql(c.soql);
        ASSERT_FALSE(result.ok()) << c.soql;
        const std::string& message = result.error().message;
        EXPECT_EQ(result.error().code, codes::kApi) << c.soql;
        EXPECT_TRUE(message.size() >= c.ending.size() &&
                    message.compare(message.size() - c.ending.size(), c.ending.size(), c.ending) == 0)
            << c.soql << "\n"
            << message;
    }

    // What Salesforce reads: any letter case, the object's own name before a field, the audit fields
    // every object has, a quote escaped inside a text, an aggregate's alias.
    for (const char* soql :
         {"SELECT id, NAME FROM Account WHERE industry = 'Retail' ORDER BY name",
          "SELECT Account.Name FROM Account", "SELECT Id FROM Account WHERE CreatedDate != 'x'",
          "SELECT Id FROM Account WHERE Name = 'O\\'Brien'",
          "SELECT OwnerId, COUNT(Id) cnt FROM Account GROUP BY OwnerId ORDER BY cnt DESC"})
        run_ok(soql);
}

TEST(RunDemoSoqlTest, WhereClauses) {
    struct Case {
        std::string soql;
        Names names;
    };
    const Names all_accounts = names_of(run_ok("SELECT Id FROM Account"));
    // clang-format off
    const std::vector<Case> cases = {
        {"SELECT Id FROM Account WHERE Industry = 'Retail'", {"Northwind Traders", "Tailspin Toys"}},
        {"SELECT Id FROM Account WHERE Industry = 'retail'", {}},
        {"SELECT Id FROM Account WHERE Name LIKE '%WORKS'", {"Adventure Works"}},
        {"SELECT Id FROM Account WHERE Name LIKE 'c%'", {"Contoso Health", "Coho Construction"}},
        {"SELECT Id FROM Account WHERE Name like '%o%o%'", {"Contoso Health", "Coho Construction"}},
        {"SELECT Id FROM Account WHERE Name LIKE 'contoso'", {}},
        {"SELECT Id FROM Account WHERE AnnualRevenue > 10000000", {"Contoso Health", "Fabrikam Manufacturing", "Wingtip Financial", "Southridge Energy", "Blue Yonder Airlines"}},
        {"SELECT Id FROM Account WHERE AnnualRevenue > '10000000'", all_accounts},
        {"SELECT Id FROM Account WHERE AnnualRevenue <= 2100000", {"Tailspin Toys", "Graphic Design Institute"}},
        {"SELECT Id FROM Account WHERE NumberOfEmployees IN (120, 55)", {"Northwind Traders", "Tailspin Toys"}},
        {"SELECT Id FROM Account WHERE NumberOfEmployees = 1.2e2", {"Northwind Traders"}},
        {"SELECT Id FROM Account WHERE NumberOfEmployees < nan", {}},
        {"SELECT Id FROM Account WHERE NumberOfEmployees < INF", all_accounts},
        {"SELECT Id FROM Account WHERE Website = null", {}},
        {"SELECT Id FROM Account WHERE Website != null", all_accounts},
        {"SELECT Id FROM Account WHERE Name != 'Northwind Traders' AND Type = 'Prospect'", {"Tailspin Toys", "Lucerne Publishing", "Graphic Design Institute", "Coho Construction"}},
        {"SELECT Id FROM Account WHERE Type = 'Prospect' and BillingState = 'Scotland'", {"Graphic Design Institute"}},
        {"SELECT Id FROM Account WHERE Type = 'Prospect' OR Industry = 'Retail'", {}},
        {"SELECT Id FROM Account WHERE Name", all_accounts},
        {"SELECT Id FROM Account WHERE = 'x'", all_accounts},
        {"SELECT Id FROM Account WHERE Name = 'Salt and Pepper'", {}},
        {"SELECT Id FROM Account WHERE CreatedDate != 'x'", {}},
        {"SELECT Id FROM Account WHERE Name IN ()", {}},
        {"SELECT Id FROM Account WHERE Name LIKE 5", all_accounts},  // a number places no restriction
        {"SELECT Id FROM Account WHERE Name IN 'x'", all_accounts},
        {"SELECT Id FROM Account WHERE Name < ('a')", {}},
        {"SELECT Id FROM Account WHERE Name = ''", {}},
        {"SELECT Id FROM Opportunity WHERE StageName IN ('Closed Won', 'Closed Lost')", {"Fabrikam - Line Upgrade", "Southridge - Grid Analytics", "Blue Yonder - Loyalty Revamp"}},
        {"SELECT Id FROM Opportunity WHERE StageName = ('Proposal','Negotiation')", {"Northwind - Q3 Expansion", "Contoso Health - Platform Rollout", "Adventure Works - Renewal 2026", "Wingtip - Data Platform", "Northwind - Support Renewal"}},
        {"SELECT Id FROM Opportunity WHERE Probability >= 60 AND StageName != 'Closed Won' ORDER BY " "CloseDate", {"Wingtip - Data Platform", "Contoso Health - Platform Rollout", "Adventure Works - Renewal 2026", "Northwind - Q3 Expansion"}},
        {"SELECT Id FROM Opportunity WHERE CloseDate < '2026-08-01'", {"Fabrikam - Line Upgrade", "Southridge - Grid Analytics", "Blue Yonder - Loyalty Revamp"}},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(names_of(run_ok(c.soql)), c.names) << c.soql;

    auto contacts =
        run_ok("SELECT Id, Name FROM Contact WHERE AccountId IN ('001DEMOACC000001', '001DEMOACC000002')");
    ASSERT_EQ(contacts.records.size(), 2u);
    EXPECT_EQ(contacts.records[0]["Id"], "003DEMOCON000001");
    EXPECT_EQ(contacts.records[1]["Id"], "003DEMOCON000002");
}

TEST(RunDemoSoqlTest, OrderAndLimit) {
    auto top = run_ok("SELECT Name FROM Opportunity ORDER BY Amount DESC LIMIT 3");
    EXPECT_EQ(names_of(top),
              (Names{"Southridge - Grid Analytics", "Wingtip - Data Platform", "Fabrikam - Line Upgrade"}));
    EXPECT_EQ(top.total_size, 12u);
    EXPECT_EQ(names_of(run_ok("SELECT Name FROM Opportunity ORDER BY Amount DESC, Name LIMIT 3")),
              (Names{"Lucerne - Trial", "Tailspin - Pilot", "Northwind - Support Renewal"}));
    EXPECT_EQ(names_of(run_ok("SELECT Name FROM Opportunity ORDER BY Amount desc limit 1")),
              Names{"Southridge - Grid Analytics"});

    auto by_name = names_of(run_ok("SELECT Id FROM Account ORDER BY Name"));
    EXPECT_EQ(by_name.front(), "Adventure Works");
    EXPECT_EQ(by_name.back(), "Wingtip Financial");
    const Names stored = names_of(run_ok("SELECT Id FROM Account"));
    EXPECT_EQ(names_of(run_ok("SELECT Id FROM Account ORDER  BY Name")), stored);
    // Equal keys keep their stored order.
    EXPECT_EQ(
        names_of(run_ok("SELECT Id FROM Account WHERE Type = 'Prospect' ORDER BY BillingState DESC")),
        (Names{"Coho Construction", "Graphic Design Institute", "Tailspin Toys", "Lucerne Publishing"}));

    auto none = run_ok("SELECT Id FROM Account LIMIT 0");
    EXPECT_TRUE(none.records.empty());
    EXPECT_EQ(none.total_size, 12u);
    for (const char* soql : {"SELECT Id FROM Account LIMIT -1", "SELECT Id FROM Account LIMIT all",
                             "SELECT Id FROM Account LIMIT 99999999999999999999",
                             "SELECT Id FROM Account LIMIT ", "SELECT Id FROM Account LIMIT 20"}) {
        EXPECT_EQ(run_ok(soql).records.size(), 12u) << soql;
    }
    EXPECT_EQ(run_ok("SELECT Id FROM Account LIMIT +2").records.size(), 2u);
    EXPECT_EQ(names_of(run_ok("SELECT Id FROM Account LIMIT 5 OFFSET 2")),
              (Names{stored.begin(), stored.begin() + 5}));
    // GROUP BY answers one record per group, an unnamed aggregate under expr0 as Salesforce names it.
    auto grouped = run_ok("SELECT StageName, COUNT(Id) FROM Opportunity GROUP BY StageName");
    EXPECT_EQ(grouped.records.size(), 7u);
    EXPECT_EQ(grouped.total_size, 7u);
    EXPECT_EQ(grouped.records[0],
              json({{"StageName", "Proposal"}, {"attributes", {{"type", "AggregateResult"}}}, {"expr0", 3}}));
}

TEST(RunDemoSoqlTest, RelationshipFields) {
    auto result = run_ok("SELECT Name, Account.Name, Account.Industry FROM Opportunity");
    ASSERT_EQ(result.records.size(), 12u);
    EXPECT_EQ(
        result.records[0]["Account"],
        json({{"attributes", {{"type", "Account"}}}, {"Industry", "Retail"}, {"Name", "Northwind Traders"}}));
    EXPECT_EQ(result.records[8]["Account"]["Name"], "Southridge Energy");

    EXPECT_EQ(run_ok("SELECT Owner.Name, CreatedBy.Name FROM Opportunity").records.size(), 12u);
    // The object's own name before a field names the field itself.
    auto own = run_ok("SELECT Account.Name, Account.Industry FROM Account");
    EXPECT_EQ(own.records[0], json({{"Industry", "Retail"},
                                    {"Name", "Northwind Traders"},
                                    {"attributes", demo_records("Account")[0]["attributes"]}}));
    // Conditions see stored members only.
    EXPECT_TRUE(run_ok("SELECT Account.Name FROM Opportunity WHERE Account.Name = 'Northwind Traders'")
                    .records.empty());
}

TEST(ParseDemoConditionTest, OperatorsAndLiterals) {
    auto c = parse_demo_condition("Amount>=5");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->field, "Amount");
    EXPECT_EQ(c->op, DemoOperator::Ge);
    EXPECT_EQ(std::get<double>(c->literal.value), 5.0);

    c = parse_demo_condition("Name In ( 'a' , b,'c )");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->op, DemoOperator::In);
    EXPECT_EQ(std::get<std::vector<std::string>>(c->literal.value),
              (std::vector<std::string>{"a", "b", "'c"}));

    c = parse_demo_condition("X = ()");
    ASSERT_TRUE(c);
    EXPECT_EQ(std::get<std::vector<std::string>>(c->literal.value), std::vector<std::string>{""});

    c = parse_demo_condition("Flag = true");
    ASSERT_TRUE(c);
    EXPECT_EQ(std::get<std::string>(c->literal.value), "true");

    c = parse_demo_condition("X = '");
    ASSERT_TRUE(c);
    EXPECT_EQ(std::get<std::string>(c->literal.value), "'");

    for (const char* number : {"1.", ".5", "-2e3", "+7", "Infinity", "NaN", "1e999"}) {
        c = parse_demo_condition(std::string("X = ") + number);
        ASSERT_TRUE(c);
        EXPECT_TRUE(std::holds_alternative<double>(c->literal.value)) << number;
    }
    for (const char* text : {"0x10", "1e", ".", "1_0", "1,5", "infx"}) {
        c = parse_demo_condition(std::string("X = ") + text);
        ASSERT_TRUE(c);
        EXPECT_EQ(std::get<std::string>(c->literal.value), text);
    }
    // "!=" is sought first, wherever it lies.
    c = parse_demo_condition("A = 'x!=y'");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->op, DemoOperator::Ne);
    EXPECT_EQ(c->field, "A = 'x");
    EXPECT_FALSE(parse_demo_condition("Name"));
    EXPECT_FALSE(parse_demo_condition("= 3"));
    EXPECT_FALSE(parse_demo_condition("Namelike'x'"));
}

TEST(DemoLikeMatchesTest, Patterns) {
    EXPECT_TRUE(demo_like_matches("Adventure Works", "%works"));
    EXPECT_TRUE(demo_like_matches("Adventure Works", "ADV%"));
    EXPECT_TRUE(demo_like_matches("Adventure Works", "%%"));
    EXPECT_TRUE(demo_like_matches("abc", "a%c"));
    EXPECT_FALSE(demo_like_matches("abc", "b%"));
    EXPECT_FALSE(demo_like_matches("a", "a%a"));
    EXPECT_FALSE(demo_like_matches("abc", "a_c"));  // "_" is an ordinary character
    EXPECT_TRUE(demo_like_matches("a_c", "a_c"));
}

TEST(DemoDescribeTest, ObjectsAndList) {
    auto contact = demo_describe("Contact");
    ASSERT_TRUE(contact.ok()) << contact.error().message;
    EXPECT_EQ(contact->fields.size(), 13u);  // eight stored fields, then the owner, activity and dates
    EXPECT_TRUE(contact->child_relationships.empty());
    EXPECT_EQ(contact->label_plural, "");

    auto account = demo_describe("Account");
    ASSERT_TRUE(account.ok());
    ASSERT_EQ(account->fields.size(), 13u);
    ASSERT_EQ(account->child_relationships.size(), 2u);
    EXPECT_EQ(account->child_relationships[0].child_sobject, "Contact");
    EXPECT_EQ(account->child_relationships[0].relationship_name, "Contacts");
    EXPECT_EQ(account->child_relationships[1].child_sobject, "Opportunity");
    EXPECT_EQ(account->child_relationships[1].relationship_name, "Opportunities");
    const SObjectField& id = account->fields[0];
    EXPECT_FALSE(id.nillable || id.updateable || id.createable);
    const SObjectField& industry = account->fields[3];
    EXPECT_EQ(industry.label, "Industry");
    EXPECT_TRUE(industry.restricted_picklist);
    EXPECT_EQ(industry.picklist_values.size(), 9u);
    EXPECT_TRUE(industry.picklist_values[0].active);
    EXPECT_FALSE(account->fields[2].restricted_picklist);  // Type
    EXPECT_EQ(account->fields[8].field_type, "url");

    auto opportunity = demo_describe("Opportunity");
    ASSERT_TRUE(opportunity.ok());
    const SObjectField& lookup = opportunity->fields[7];
    EXPECT_EQ(lookup.name, "AccountId");
    EXPECT_EQ(lookup.relationship_name, "Account");
    EXPECT_EQ(lookup.reference_to, std::vector<std::string>{"Account"});
    EXPECT_FALSE(opportunity->fields[4].nillable);  // CloseDate

    auto campaign = demo_describe("Campaign");
    ASSERT_FALSE(campaign.ok());
    // As Salesforce answers a describe of an object the org lacks.
    EXPECT_EQ(
        campaign.error(),
        make_app_error(codes::kApi, "Describe failed: NOT_FOUND: The requested resource does not exist"));

    auto list = demo_object_list();
    std::vector<std::string> names;
    for (const auto& item : list)
        names.push_back(item.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Account", "Opportunity", "Contact", "User", "Lead",
                                               "OpportunityStage", "OpportunityContactRole",
                                               "OpportunityLineItem"}));
    for (const auto& item : list)
        EXPECT_TRUE(item.queryable);
}

TEST(DemoCompositeResultsTest, CreateAndUpdate) {
    std::vector<RecordJson> records = {{{"Name", "a"}}, {{"Name", "b"}}, {{"Name", "c"}}};
    auto created = demo_composite_results("Account", records, false);
    ASSERT_EQ(created.size(), 3u);
    EXPECT_EQ(created[0].id, "001DEMONEW000001");
    EXPECT_EQ(created[2].id, "001DEMONEW000003");
    for (const auto& r : created) {
        EXPECT_TRUE(r.success);
        EXPECT_TRUE(r.errors.empty());
    }
    auto updated =
        demo_composite_results("Account", {{{"Id", "001DEMOACC000004"}}, {{"Name", "x"}}, {{"Id", 5}}}, true);
    ASSERT_EQ(updated.size(), 3u);
    EXPECT_EQ(updated[0].id, "001DEMOACC000004");
    EXPECT_EQ(updated[1].id, std::nullopt);
    EXPECT_EQ(updated[2].id, std::nullopt);
    EXPECT_TRUE(updated[1].success);
    // Nothing is stored.
    EXPECT_EQ(run_ok("SELECT Id FROM Account").records.size(), 12u);
}

// What the review warns Salesforce will reject, the demo org rejects, row by row, in the errors of a
// composite reply; the other rows of the same call are written.
TEST(DemoCompositeResultsTest, RefusesWhatSalesforceRefusesPerRow) {
    struct Case {
        const char* object;
        RecordJson record;
        bool update;
        const char* status_code;
        const char* message;
        std::vector<std::string> fields;
    };
    const Case cases[] = {
        {"Opportunity",
         {{"Id", "006DEMOOPP000001"}, {"StageName", "Won"}},
         true,
         "INVALID_OR_NULL_FOR_RESTRICTED_PICKLIST",
         "Stage: bad value for restricted picklist field: Won",
         {"StageName"}},
        // A blank around a value is no value of the picklist either.
        {"Account",
         {{"Id", "001DEMOACC000001"}, {"Industry", "Retail "}},
         true,
         "INVALID_OR_NULL_FOR_RESTRICTED_PICKLIST",
         "Industry: bad value for restricted picklist field: Retail ",
         {"Industry"}},
        {"Account",
         {{"Id", "001DEMOACC000001"}, {"Name", nullptr}},
         true,
         "REQUIRED_FIELD_MISSING",
         "Required fields are missing: [Name]",
         {"Name"}},
        {"Opportunity",
         {{"Name", "New deal"}, {"StageName", "Prospecting"}},
         false,
         "REQUIRED_FIELD_MISSING",
         "Required fields are missing: [CloseDate]",
         {"CloseDate"}},
    };
    for (const Case& c : cases) {
        const RecordJson fine = c.update ? RecordJson{{"Id", c.record["Id"]}} : RecordJson{{"Name", "Fine"}};
        std::vector<RecordJson> records = {fine, c.record};
        if (!c.update)
            records[0] = {{"Name", "Fine"}, {"StageName", "Prospecting"}, {"CloseDate", "2027-01-01"}};
        if (std::string(c.object) == "Account" && !c.update) records[0] = {{"Name", "Fine"}};
        auto results = demo_composite_results(c.object, records, c.update);
        ASSERT_EQ(results.size(), 2u) << c.message;
        EXPECT_TRUE(results[0].success) << c.message;
        EXPECT_FALSE(results[1].success) << c.message;
        EXPECT_EQ(results[1].id, std::nullopt);
        ASSERT_EQ(results[1].errors.size(), 1u) << c.message;
        EXPECT_EQ(results[1].errors[0].status_code, c.status_code);
        EXPECT_EQ(results[1].errors[0].message, c.message);
        EXPECT_EQ(results[1].errors[0].fields, c.fields);
    }
    // What the picklist offers goes through, and so does a picklist that is not restricted.
    auto offered = demo_composite_results(
        "Opportunity", {{{"Id", "006DEMOOPP000001"}, {"StageName", "Closed Won"}, {"Type", "Anything"}}},
        true);
    EXPECT_TRUE(offered.at(0).success);
}

TEST(DemoHooksTest, FixedAnswers) {
    auto test = demo_hooks::test_connection();
    ASSERT_TRUE(test.ok());
    EXPECT_TRUE(test->success);
    ASSERT_TRUE(test->username);
    EXPECT_EQ(test->api_versions, std::vector<std::string>{"62.0"});
    EXPECT_EQ(test->message, "Sample data (no Salesforce org connected)");
    auto limits = demo_hooks::daily_api_limits();
    ASSERT_TRUE(limits.ok());
    EXPECT_EQ(limits->max, 15000);
    EXPECT_EQ(limits->remaining, 14985);
    auto soql = demo_hooks::run_soql("SELECT Id FROM Opportunity");
    ASSERT_TRUE(soql.ok());
    EXPECT_EQ(soql->total_size, 12u);
    auto list = demo_hooks::list_sobjects();
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(list->size(), 8u);
    EXPECT_TRUE(demo_hooks::describe_sobject("Account").ok());
    auto written = demo_hooks::composite_write("Account", {{{"Name", "a"}}}, false);
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(written->at(0).id, "001DEMONEW000001");
}

}  // namespace
}  // namespace quorvel::demo
