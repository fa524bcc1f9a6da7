// The org audits' queries against the demo org: each family finds something, on the day the sample
// data was written and years later alike, because the demo's activity dates count back from today.
#include "salesforce/demo.h"
#include "salesforce/demo_dates.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quorvel::demo {
namespace {

using nlohmann::json;

const std::int64_t kDays[] = {days_from_civil(2026, 12, 16), days_from_civil(2031, 6, 1)};

SoqlResult run_on(const std::string& soql, std::int64_t day) {
    auto result = run_demo_soql(soql, day * 86400 + 3600);
    EXPECT_TRUE(result.ok()) << soql << ": " << result.error().message;
    return result.ok() ? std::move(result).value() : SoqlResult{};
}

std::vector<std::string> texts_of(const SoqlResult& result, const std::string& field) {
    std::vector<std::string> texts;
    for (const auto& record : result.records)
        texts.push_back(record.value(field, std::string("?")));
    return texts;
}

TEST(DemoAuditQueriesTest, CountQueriesFindTheirRecordsOnAnyLaterDay) {
    struct Case {
        std::string soql;
        std::int64_t records;  // the total over all groups: a COUNT, or the rows of a plain query
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"SELECT OwnerId, COUNT(Id) cnt, SUM(Amount) amt FROM Opportunity WHERE IsClosed = false AND CloseDate < TODAY GROUP BY OwnerId", 9},
        {"SELECT OwnerId, COUNT(Id) cnt, SUM(Amount) amt FROM Opportunity WHERE IsClosed = false AND LastActivityDate < LAST_N_DAYS:90 GROUP BY OwnerId", 3},
        {"SELECT OwnerId, COUNT(Id) cnt, SUM(Amount) amt FROM Opportunity WHERE IsClosed = false AND LastActivityDate < LAST_N_DAYS:180 GROUP BY OwnerId", 2},
        {"SELECT OwnerId, COUNT(Id) cnt FROM Account WHERE LastActivityDate < LAST_N_DAYS:90 GROUP BY OwnerId", 6},
        {"SELECT OwnerId, COUNT(Id) cnt FROM Account WHERE LastActivityDate < LAST_N_DAYS:180 GROUP BY OwnerId", 3},
        {"SELECT OwnerId, COUNT(Id) cnt FROM Contact WHERE LastActivityDate < LAST_N_DAYS:30 GROUP BY OwnerId", 8},
        {"SELECT OwnerId, COUNT(Id) cnt FROM Contact WHERE LastActivityDate < LAST_N_DAYS:90 GROUP BY OwnerId", 6},
        {"SELECT OwnerId, COUNT(Id) cnt, SUM(Amount) amt FROM Opportunity WHERE OwnerId IN ('005DEMOUSR000005', '005DEMOUSR000006') GROUP BY OwnerId", 3},
        {"SELECT OwnerId, COUNT(Id) cnt FROM Account WHERE OwnerId IN ('005DEMOUSR000005', '005DEMOUSR000006') GROUP BY OwnerId", 3},
        {"SELECT OwnerId, COUNT(Id) cnt FROM Contact WHERE OwnerId IN ('005DEMOUSR000005', '005DEMOUSR000006') GROUP BY OwnerId", 4},
        {"SELECT COUNT(Id) cnt FROM Contact WHERE Email = null", 1},
        {"SELECT COUNT(Id) cnt FROM Lead WHERE Email = null", 2},
        {"SELECT COUNT(Id) cnt FROM Contact WHERE Email = null AND Phone = null AND MobilePhone = null", 1},
        {"SELECT COUNT(Id) cnt FROM Account WHERE Id NOT IN (SELECT AccountId FROM Contact WHERE AccountId != null)", 0},
        {"SELECT COUNT(Id) cnt FROM Account WHERE Id NOT IN (SELECT AccountId FROM Opportunity WHERE AccountId != null)", 1},
        {"SELECT COUNT(Id) cnt FROM Contact WHERE AccountId = null", 1},
        {"SELECT COUNT(Id) cnt FROM Opportunity WHERE Id NOT IN (SELECT OpportunityId FROM OpportunityContactRole)", 5},
        {"SELECT COUNT(Id) cnt FROM Opportunity WHERE Id NOT IN (SELECT OpportunityId FROM OpportunityLineItem)", 7},
        {"SELECT OwnerId, COUNT(Id) cnt, SUM(Amount) amt FROM Opportunity WHERE IsClosed = false AND OwnerId IN ('005DEMOUSR000001', '005DEMOUSR000002', '005DEMOUSR000003', '005DEMOUSR000004') GROUP BY OwnerId", 6},
        {"SELECT OwnerId, COUNT(Id) cnt, SUM(Amount) amt FROM Opportunity WHERE IsClosed = false AND LastActivityDate < LAST_N_DAYS:30 AND OwnerId IN ('005DEMOUSR000002', '005DEMOUSR000003', '005DEMOUSR000005', '005DEMOUSR000006') GROUP BY OwnerId", 5},
        {"SELECT OwnerId, COUNT(Id) cnt FROM Lead GROUP BY OwnerId ORDER BY COUNT(Id) DESC LIMIT 200", 7},
    };
    // clang-format on
    for (std::int64_t day : kDays) {
        for (const auto& c : cases) {
            SoqlResult result = run_on(c.soql, day);
            std::int64_t total = 0;
            for (const auto& record : result.records) {
                EXPECT_EQ(record["attributes"], json({{"type", "AggregateResult"}})) << c.soql;
                total += record["cnt"].get<std::int64_t>();
                if (record.contains("OwnerId")) {
                    EXPECT_TRUE(record["OwnerId"].is_string()) << c.soql;
                }
            }
            EXPECT_EQ(total, c.records) << date_text(day) << ": " << c.soql;
        }
    }
}

TEST(DemoAuditQueriesTest, StaleRecordsSamplesAndOwners) {
    const std::int64_t today = kDays[0];
    auto overdue = run_on(
        "SELECT Name, CloseDate, Amount FROM Opportunity WHERE IsClosed = false AND CloseDate < TODAY ORDER "
        "BY "
        "CloseDate ASC LIMIT 5",
        today);
    EXPECT_EQ(
        texts_of(overdue, "CloseDate"),
        (std::vector<std::string>{"2026-08-28", "2026-08-31", "2026-09-10", "2026-09-22", "2026-09-30"}));
    EXPECT_EQ(overdue.total_size, 9u);

    auto quiet = run_on(
        "SELECT Name, LastActivityDate FROM Contact WHERE LastActivityDate < LAST_N_DAYS:90 ORDER BY "
        "LastActivityDate "
        "ASC LIMIT 5",
        today);
    ASSERT_EQ(quiet.records.size(), 5u);
    EXPECT_EQ(quiet.records[0]["Name"], "Morag Fraser");  // the contact quiet for 520 days
    EXPECT_EQ(quiet.records[0]["LastActivityDate"], date_text(today - 520));
    EXPECT_FALSE(quiet.records[0].contains("OwnerId"));  // added members come back only when selected

    auto owners =
        run_on("SELECT Id, Name FROM User WHERE Id IN ('005DEMOUSR000002', '005DEMOUSR000005')", today);
    EXPECT_EQ(texts_of(owners, "Name"), (std::vector<std::string>{"Priya Raman", "Tom Becker"}));
    auto inactive = run_on("SELECT Id, Name FROM User WHERE IsActive = false LIMIT 500", today);
    EXPECT_EQ(texts_of(inactive, "Name"), (std::vector<std::string>{"Tom Becker", "Grace Okafor"}));
}

TEST(DemoAuditQueriesTest, QualityGapsAndTeamQueriesFindRecords) {
    const std::int64_t today = kDays[0];
    using Texts = std::vector<std::string>;
    EXPECT_EQ(
        texts_of(run_on("SELECT Name FROM Contact WHERE Email = null ORDER BY Name LIMIT 5", today), "Name"),
        Texts{"Jordan Blake"});
    EXPECT_EQ(
        texts_of(run_on("SELECT Name FROM Lead WHERE Email = null ORDER BY Name LIMIT 5", today), "Name"),
        (Texts{"Mia Novak", "Owen Price"}));
    auto scan = run_on("SELECT Name, Email FROM Lead WHERE Email != null LIMIT 5000", today);
    std::set<std::string> emails;
    for (const auto& record : scan.records)
        emails.insert(record["Email"].get<std::string>());
    EXPECT_TRUE(emails.count("lina.berg@bergstrom") && emails.count("ravi.shah at shahretail.example.com"));
    EXPECT_EQ(texts_of(run_on("SELECT Name FROM Opportunity WHERE Id NOT IN (SELECT OpportunityId FROM "
                              "OpportunityLineItem) ORDER BY Name LIMIT 5",
                              today),
                       "Name"),
              (Texts{"Adventure Works - Renewal 2026", "Blue Yonder - Loyalty Revamp",
                     "Coho - New Site Build", "Lucerne - Trial", "Northwind - Support Renewal"}));

    auto users = run_on(
        "SELECT Id, Name, Title, Email, IsActive FROM User WHERE IsActive = true ORDER BY Name LIMIT 1000",
        today);
    EXPECT_EQ(texts_of(users, "Name"),
              (Texts{"Dana Whitfield", "Elena Torres", "Marcus Lee", "Priya Raman"}));
    EXPECT_EQ(run_on("SELECT Id, Name, Title, Email, IsActive FROM User ORDER BY Name LIMIT 1000", today)
                  .total_size,
              6u);

    // One rep's open deals, oldest close date first, with a deal never worked on still listed.
    auto rep = run_on(
        "SELECT Name, Amount, StageName, CloseDate, LastActivityDate FROM Opportunity WHERE OwnerId = "
        "'005DEMOUSR000004' AND IsClosed = false ORDER BY CloseDate ASC NULLS LAST LIMIT 2000",
        today);
    ASSERT_EQ(rep.records.size(), 1u);
    EXPECT_EQ(rep.records[0]["Name"], "Lucerne - Trial");
    EXPECT_TRUE(rep.records[0]["LastActivityDate"].is_null());

    auto last = run_on(
        "SELECT OwnerId, MAX(LastActivityDate) m FROM Opportunity WHERE OwnerId IN ('005DEMOUSR000002', "
        "'005DEMOUSR000004') GROUP BY OwnerId",
        today);
    ASSERT_EQ(last.records.size(), 2u);
    EXPECT_EQ(last.records[0]["m"], date_text(today - 12));
    EXPECT_TRUE(last.records[1]["m"].is_null());  // no activity on any of the owner's deals
}

TEST(DemoAuditQueriesTest, PicklistDuplicateOwnershipAndFixQueries) {
    const std::int64_t today = kDays[0];
    using Texts = std::vector<std::string>;
    // Lead Status holds a value that is no option and one whose option is retired.
    auto lead = demo_describe("Lead");
    ASSERT_TRUE(lead.ok());
    std::set<std::string> active;
    for (const auto& field : lead->fields) {
        if (field.name != "Status") continue;
        EXPECT_EQ(field.field_type, "picklist");
        for (const auto& option : field.picklist_values) {
            if (option.active) active.insert(option.value);
        }
    }
    auto statuses =
        run_on("SELECT Status, COUNT(Id) cnt FROM Lead WHERE Status != null GROUP BY Status", today);
    Texts invalid;
    for (const auto& row : statuses.records) {
        if (!active.count(row["Status"].get<std::string>()))
            invalid.push_back(row["Status"].get<std::string>());
    }
    EXPECT_EQ(invalid, (Texts{"Contacted", "Nurturing"}));
    auto sources = run_on(
        "SELECT LeadSource, COUNT(Id) cnt FROM Opportunity WHERE LeadSource != null GROUP BY LeadSource",
        today);
    EXPECT_EQ(sources.records.size(), 5u);  // four options in use and "Webinar", which is none

    auto groups = run_on(
        "SELECT Email, COUNT(Id) cnt FROM Lead WHERE Email != NULL GROUP BY Email HAVING COUNT(Id) >= 2 "
        "ORDER BY "
        "COUNT(Id) DESC LIMIT 200",
        today);
    ASSERT_EQ(groups.records.size(), 1u);
    EXPECT_EQ(groups.records[0]["cnt"], 2);
    auto members = run_on(
        "SELECT Id, Name, Company, LastModifiedDate FROM Lead WHERE Email = "
        "'hannah.moss@mossanalytics.example.com' "
        "ORDER BY LastModifiedDate DESC LIMIT 50",
        today);
    EXPECT_EQ(texts_of(members, "Id"), (Texts{"00QDEMOLEA000005", "00QDEMOLEA000001"}));

    auto ownership = run_on(
        "SELECT OwnerId, COUNT(Id) cnt FROM Account GROUP BY OwnerId ORDER BY COUNT(Id) DESC LIMIT 200",
        today);
    ASSERT_EQ(ownership.records.size(), 6u);
    EXPECT_EQ(ownership.records[0]["OwnerId"], "005DEMOUSR000003");
    EXPECT_EQ(ownership.records[0]["cnt"], 3);
    EXPECT_EQ(
        texts_of(
            run_on("SELECT Id, Name FROM Account WHERE OwnerId = '005DEMOUSR000005' ORDER BY Name LIMIT 2001",
                   today),
            "Name"),
        (Texts{"Graphic Design Institute", "Tailspin Toys"}));

    EXPECT_EQ(texts_of(run_on("SELECT Id, Name FROM Lead WHERE Status = 'Contacted' ORDER BY Name LIMIT 2001",
                              today),
                       "Name"),
              Texts{"Lina Berg"});
    EXPECT_EQ(
        run_on(
            "SELECT Id, Name FROM Opportunity WHERE IsClosed = false AND LastActivityDate < LAST_N_DAYS:90 "
            "ORDER BY CloseDate ASC LIMIT 2001",
            today)
            .records.size(),
        3u);
    EXPECT_EQ(
        texts_of(
            run_on("SELECT MasterLabel FROM OpportunityStage WHERE IsClosed = true AND IsWon = false AND "
                   "IsActive = true ORDER BY SortOrder",
                   today),
            "MasterLabel"),
        Texts{"Closed Lost"});
}

TEST(DemoAuditQueriesTest, NewObjectsAndFieldsAreDescribed) {
    for (const char* name :
         {"User", "Lead", "OpportunityStage", "OpportunityContactRole", "OpportunityLineItem"}) {
        auto describe = demo_describe(name);
        ASSERT_TRUE(describe.ok()) << name;
        EXPECT_FALSE(describe->fields.empty()) << name;
        EXPECT_FALSE(demo_records(name).empty()) << name;
    }
    auto role = demo_describe("OpportunityContactRole");
    ASSERT_TRUE(role.ok());
    EXPECT_EQ(role->fields[1].reference_to, std::vector<std::string>{"Opportunity"});
    EXPECT_EQ(role->fields[2].relationship_name, "Contact");
    for (const char* name : {"Account", "Opportunity", "Contact", "Lead"}) {
        auto describe = demo_describe(name);
        ASSERT_TRUE(describe.ok());
        bool owner = false;
        for (const auto& field : describe->fields)
            owner =
                owner || (field.name == "OwnerId" && field.reference_to == std::vector<std::string>{"User"});
        EXPECT_TRUE(owner) << name;
    }
    // The owner's name comes through the relationship, like the account's.
    auto named = run_on("SELECT Name, Owner.Name FROM Opportunity WHERE Name = 'Tailspin - Pilot'", kDays[0]);
    ASSERT_EQ(named.records.size(), 1u);
    EXPECT_EQ(named.records[0]["Owner"]["Name"], "Tom Becker");
}

}  // namespace
}  // namespace quorvel::demo
