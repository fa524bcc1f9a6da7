// Aggregates, grouping, null tests, sub-selects and date literals of the demo org's SOQL evaluator,
// on a fixed clock so that every figure holds on any day.
#include "salesforce/demo.h"
#include "salesforce/demo_dates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::demo {
namespace {

using nlohmann::json;

// 2026-09-01T12:00:00Z, inside the third quarter and after most stored close dates.
const std::int64_t kSeptemberFirst = days_from_civil(2026, 9, 1) * 86400 + 43200;

SoqlResult run_at(const std::string& soql, std::int64_t now = kSeptemberFirst) {
    auto result = run_demo_soql(soql, now);
    EXPECT_TRUE(result.ok()) << soql << ": " << result.error().message;
    return result.ok() ? std::move(result).value() : SoqlResult{};
}

std::vector<std::string> names_in(const SoqlResult& result) {
    std::vector<std::string> names;
    for (const auto& record : result.records)
        names.push_back(record.value("Name", std::string("?")));
    return names;
}

json aggregate(json members) {
    members["attributes"] = {{"type", "AggregateResult"}};
    return members;
}

TEST(DemoDatesTest, CalendarAndLiterals) {
    EXPECT_EQ(date_text(days_from_civil(2026, 12, 16)), "2026-12-16");
    EXPECT_EQ(date_text(days_from_civil(2024, 2, 29) + 1), "2024-03-01");
    EXPECT_EQ(day_of_unix_seconds(-1), -1);
    EXPECT_EQ(parse_date_prefix("2026-07-15T09:30:00.000+0000"), days_from_civil(2026, 7, 15));
    for (const char* bad : {"2026-02-30", "2026-13-01", "2026-7-15", "20260715", "2026-07-15x", ""})
        EXPECT_FALSE(parse_date_prefix(bad)) << bad;

    const std::int64_t today = days_from_civil(2026, 11, 20);
    struct Case {
        const char* word;
        const char* first;
        const char* last;
    };
    // clang-format off
    const Case cases[] = {
        {"TODAY", "2026-11-20", "2026-11-20"},
        {"yesterday", "2026-11-19", "2026-11-19"},
        {"LAST_N_DAYS:30", "2026-10-21", "2026-11-20"},
        {"NEXT_N_DAYS:2", "2026-11-21", "2026-11-22"},
        {"THIS_QUARTER", "2026-10-01", "2026-12-31"},
        {"LAST_QUARTER", "2026-07-01", "2026-09-30"},
        {"NEXT_QUARTER", "2027-01-01", "2027-03-31"},
        {"THIS_MONTH", "2026-11-01", "2026-11-30"},
        {"THIS_YEAR", "2026-01-01", "2026-12-31"},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto range = resolve_date_literal(c.word, today);
        ASSERT_TRUE(range.ok() && range->has_value()) << c.word;
        EXPECT_EQ(date_text((*range)->first), c.first) << c.word;
        EXPECT_EQ(date_text((*range)->last), c.last) << c.word;
    }
    for (const char* word : {"Prospect", "today's", "LASTWEEK", ""}) {
        auto range = resolve_date_literal(word, today);
        ASSERT_TRUE(range.ok()) << word;
        EXPECT_FALSE(range->has_value()) << word;
    }
    for (const char* word : {"NEXT_N_WEEKS:2", "LAST_N_DAYS:x", "LAST_N_DAYS:", "LAST_N_DAYS:9999999"})
        EXPECT_FALSE(resolve_date_literal(word, today).ok()) << word;

    EXPECT_EQ(resolve_relative_value(json{{"daysFromToday", -3}}, today), "2026-11-17");
    EXPECT_EQ(resolve_relative_value(json{{"daysFromToday", 0}, {"time", "09:30:00"}}, today),
              "2026-11-20T09:30:00.000+0000");
    EXPECT_EQ(resolve_relative_value(json{{"days", 1}}, today), json({{"days", 1}}));
}

TEST(DemoSoqlFormsTest, AggregatesAnswerOneRecordPerGroup) {
    struct Case {
        std::string soql;
        std::vector<json> records;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"SELECT StageName, COUNT(Id) cnt, SUM(Amount) amt FROM Opportunity GROUP BY StageName HAVING COUNT(Id) >= 2 ORDER BY COUNT(Id) DESC",
         {aggregate({{"StageName", "Proposal"}, {"cnt", 3}, {"amt", 860000}}), aggregate({{"StageName", "Negotiation"}, {"cnt", 2}, {"amt", 436000}}),
          aggregate({{"StageName", "Closed Won"}, {"cnt", 2}, {"amt", 1420000}}), aggregate({{"StageName", "Qualification"}, {"cnt", 2}, {"amt", 175000}})}},
        {"SELECT COUNT(Id) cnt FROM Account WHERE Industry = 'Retail'", {aggregate({{"cnt", 2}})}},
        {"SELECT COUNT(Id) cnt, SUM(AnnualRevenue) amt FROM Account WHERE Industry = 'Mining'", {aggregate({{"cnt", 0}, {"amt", nullptr}})}},
        {"SELECT MAX(CloseDate) m, MIN(CloseDate) n, COUNT_DISTINCT(Type) t, AVG(Probability) p FROM Opportunity WHERE StageName = 'Proposal'",
         {aggregate({{"m", "2026-09-30"}, {"n", "2026-08-28"}, {"t", 3}, {"p", 60.0}})}},
        {"select type, count(id) cnt from Account group by Type order by COUNT(ID) asc limit 2",
         {aggregate({{"type", "Customer - Channel"}, {"cnt", 3}}), aggregate({{"type", "Prospect"}, {"cnt", 4}})}},
        {"SELECT Type, COUNT(Id) cnt FROM Account WHERE Type != NULL GROUP BY Type HAVING COUNT(Id) > 4", {aggregate({{"Type", "Customer - Direct"}, {"cnt", 5}})}},
        {"SELECT BillingState FROM Account GROUP BY BillingState ORDER BY BillingState DESC",
         {aggregate({{"BillingState", "Wales"}}), aggregate({{"BillingState", "Scotland"}}), aggregate({{"BillingState", "England"}})}},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto result = run_at(c.soql);
        EXPECT_EQ(result.records, c.records) << c.soql;
    }
    // The total size counts the groups before LIMIT.
    EXPECT_EQ(run_at("SELECT Type, COUNT(Id) cnt FROM Account GROUP BY Type LIMIT 1").total_size, 3u);
}

TEST(DemoSoqlFormsTest, NullTestsSubSelectsAndDateLiterals) {
    struct Case {
        std::string soql;
        std::vector<std::string> names;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"SELECT Name FROM Account WHERE Id NOT IN (SELECT AccountId FROM Opportunity WHERE AccountId != null) ORDER BY Name LIMIT 5", {"Graphic Design Institute"}},
        {"SELECT Name FROM Account WHERE Id IN (SELECT AccountId FROM Opportunity WHERE StageName = 'Closed Won' AND Amount > 600000)", {"Southridge Energy"}},
        {"SELECT Name FROM Account WHERE Id NOT IN (SELECT AccountId FROM Contact)", {}},
        {"SELECT Name FROM Opportunity WHERE CloseDate < TODAY AND StageName != 'Closed Won' ORDER BY CloseDate ASC", {"Blue Yonder - Loyalty Revamp", "Wingtip - Data Platform", "Contoso Health - Platform Rollout"}},
        {"SELECT Name FROM Opportunity WHERE CloseDate = LAST_N_DAYS:3", {"Contoso Health - Platform Rollout"}},
        {"SELECT Name FROM Opportunity WHERE CloseDate > TODAY AND CloseDate <= NEXT_N_DAYS:10", {"Adventure Works - Renewal 2026"}},
        {"SELECT Name FROM Opportunity WHERE StageName = 'Closed Won' AND CloseDate = THIS_QUARTER", {"Fabrikam - Line Upgrade"}},
        {"SELECT Name FROM Opportunity WHERE CloseDate != THIS_QUARTER AND CloseDate <= TODAY", {"Southridge - Grid Analytics"}},
        {"SELECT Name FROM Opportunity WHERE Name = TODAY", {}},  // text that is no date never matches
        {"SELECT Name FROM Account WHERE Name = 'Tailspin Toys' AND Website != NULL AND Phone = 'x' AND Type != null", {}},
        {"SELECT Name FROM Account WHERE Name = 'O\\'Brien' OR Name = 'Tailspin Toys'", {}},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(names_in(run_at(c.soql)), c.names) << c.soql;
    // The same query on another day gives another answer.
    EXPECT_EQ(run_at("SELECT Id FROM Opportunity WHERE CloseDate < TODAY", kSeptemberFirst).total_size, 5u);
    EXPECT_EQ(
        run_at("SELECT Id FROM Opportunity WHERE CloseDate < TODAY", kSeptemberFirst + 60 * 86400).total_size,
        10u);
}

TEST(DemoSoqlFormsTest, OrderPutsNullsWhereAsked) {
    auto order = [](const std::string& soql) {
        std::vector<std::string> types;
        for (const auto& record : run_at(soql).records)
            types.push_back(record["Type"].is_null() ? "null" : record["Type"].get<std::string>());
        return types;
    };
    // A group whose value is missing stands first ascending and last descending unless told otherwise.
    const std::string grouped =
        "SELECT Type FROM Opportunity WHERE Amount > 100000 GROUP BY Type ORDER BY Type";
    EXPECT_EQ(order(grouped), (std::vector<std::string>{"Existing Business", "New Business"}));
    EXPECT_EQ(order(grouped + " DESC NULLS FIRST"),
              (std::vector<std::string>{"New Business", "Existing Business"}));
}

TEST(DemoSoqlFormsTest, UnsupportedFormsFailClearly) {
    struct Case {
        const char* soql;
        const char* message;
    };
    // clang-format off
    const Case cases[] = {
        {"SELECT Name FROM Account WHERE Id IN (SELECT AccountId FROM Contact WHERE Id IN (SELECT ContactId FROM Contact))", "MALFORMED_QUERY: Nesting of semi join sub-selects is not supported"},
        {"SELECT Name FROM Account WHERE Id IN (SELECT AccountId, Name FROM Contact)", "MALFORMED_QUERY: A semi join sub-select can select only one field"},
        {"SELECT Name FROM Account WHERE Id IN (SELECT Id FROM Widget)", "INVALID_TYPE: \nSELECT Name FROM Account WHERE Id IN (SELECT Id FROM Widget)\n                                                     ^\nERROR at Row:1:Column:54\nsObject type 'Widget' is not supported. If you are attempting to use a custom object, be sure to append the '__c' after the entity name. Please reference your WSDL or the describe call for the appropriate names."},
        {"SELECT Name FROM Account WHERE Id NOT IN (SELECT AccountId FROM Contact", "MALFORMED_QUERY: \nSELECT Name FROM Account WHERE Id NOT IN (SELECT AccountId FROM Contact\n                                                                      ^\nERROR at Row:1:Column:71\nunexpected token: '<EOF>'"},
        {"SELECT Name, COUNT(Id) cnt FROM Account GROUP BY Type", "MALFORMED_QUERY: Field must be grouped or aggregated: Name"},
        {"SELECT FORMAT(Amount) f FROM Opportunity GROUP BY Type", "FUNCTIONALITY_NOT_ENABLED: The sample data does not run the function FORMAT(). A Salesforce org may; try it there."},
        {"SELECT COUNT(Id) a b FROM Opportunity", "MALFORMED_QUERY: unexpected token: 'b'"},
        {"SELECT Type FROM Opportunity GROUP BY ROLLUP(Type)", "FUNCTIONALITY_NOT_ENABLED: The sample data does not run GROUP BY ROLLUP(Type). A Salesforce org may; try it there."},
        {"SELECT Type FROM Opportunity GROUP BY Type HAVING MEDIAN(Amount) > 1", "FUNCTIONALITY_NOT_ENABLED: The sample data does not run the function MEDIAN(). A Salesforce org may; try it there."},
        {"SELECT Id FROM Opportunity WHERE CloseDate = NEXT_N_WEEKS:2", "FUNCTIONALITY_NOT_ENABLED: The sample data does not run the date literal NEXT_N_WEEKS:2. A Salesforce org may; try it there."},
        {"SELECT Id FROM Opportunity WHERE CloseDate > LAST_N_DAYS:x", "MALFORMED_QUERY: invalid date literal: 'LAST_N_DAYS:x'"},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto result = run_demo_soql(c.soql, kSeptemberFirst);
        ASSERT_FALSE(result.ok()) << c.soql;
        // The org's 400 reply, worded as the client words it: one voice for every refusal.
        EXPECT_EQ(
            result.error(),
            make_app_error_owned(codes::kApi, std::string("SOQL failed (400 Bad Request): ") + c.message))
            << result.error().message;
    }
}

}  // namespace
}  // namespace quorvel::demo
