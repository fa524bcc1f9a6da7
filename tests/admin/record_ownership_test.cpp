// The ownership analysis against a scripted org: its queries verbatim, the names it finds or falls back
// on, and the whole count once the grouping is cut at 200 owners.
#include "admin/record_ownership.h"
#include "support/scripted_org.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::ScriptedOrg;

// Scripted replies are looked up by the whole query text, so any change of wording or spacing in
// the analysis must be made here too.
const std::string kGrouping =
    "SELECT OwnerId, COUNT(Id) cnt FROM Account GROUP BY OwnerId ORDER BY COUNT(Id) DESC LIMIT 200";

TEST(RecordOwnershipTest, CountsPerOwnerWithNamesFromOneUserLookup) {
    ScriptedOrg scripted;
    // The counts add up to 6 + 3 + 2 + 1 = 12. The two records with a null OwnerId stay in that
    // total but give no owner row and no id in the lookup, so the listed owners add up to 10.
    scripted.answer(kGrouping, {{{"OwnerId", "005A"}, {"cnt", 6}},
                                {{"OwnerId", "005B'x"}, {"cnt", 3}},
                                {{"OwnerId", nullptr}, {"cnt", 2}},
                                {{"OwnerId", "005C"}, {"cnt", 1}}});
    // The doubled backslash puts one backslash into the query, which keeps the quote inside the id
    // from ending the SOQL literal.
    const std::string lookup = "SELECT Id, Name FROM User WHERE Id IN ('005A', '005B\\'x', '005C') LIMIT 200";
    // The three ids cover the three outcomes: a row with a name gives "Ann", a row whose Name is
    // null gives "Unknown", and an id with no row stands for itself.
    scripted.answer(lookup, {{{"Id", "005A"}, {"Name", "Ann"}}, {{"Id", "005B'x"}, {"Name", nullptr}}});
    auto result = analyse_record_ownership(scripted.org(), "Account");
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(scripted.asked(), (std::vector<std::string>{kGrouping, lookup}));
    EXPECT_EQ(ownership_to_json(*result).dump(),
              R"({"object_name":"Account","total_records":12,"owners":[)"
              R"({"owner_id":"005A","owner_name":"Ann","record_count":6},)"
              R"({"owner_id":"005B'x","owner_name":"Unknown","record_count":3},)"
              R"({"owner_id":"005C","owner_name":"005C","record_count":1}]})");

    ScriptedOrg failing;  // no answer for the lookup: ids stand for names
    failing.answer(kGrouping, {{{"OwnerId", "005A"}, {"cnt", 6}}});
    auto unnamed = analyse_record_ownership(failing.org(), "Account");
    ASSERT_TRUE(unnamed.ok());
    EXPECT_EQ(unnamed->owners.at(0).owner_name, "005A");
}

TEST(RecordOwnershipTest, TwoHundredOwnersTakeTheWholeCountFromTheOrg) {
    ScriptedOrg scripted;
    std::vector<RecordJson> groups;
    std::string ids;
    // Two hundred groups fill the LIMIT exactly, so the org may hold more owners than were listed
    // and the sum of the listed counts, 200 here, can't be trusted as the total.
    for (int i = 0; i < 200; ++i) {
        const std::string id = "005" + std::to_string(1000 + i);
        groups.push_back({{"OwnerId", id}, {"cnt", 1}});
        ids += (i ? ", '" : "'") + id + "'";
    }
    scripted.answer(kGrouping, groups);
    scripted.answer("SELECT COUNT() FROM Account", {});
    auto org = scripted.org();
    // The original function is copied before it is replaced, so the wrapper below calls the
    // scripted one and not itself.
    auto run = org.run_soql;
    org.run_soql = [run](const std::string& soql) -> Result<SoqlResult> {
        auto result = run(soql);
        // The scripted reply has no rows, so the count is put into total_size, which is where the
        // analysis takes the 5000 from.
        if (result.ok() && soql == "SELECT COUNT() FROM Account") result->total_size = 5000;
        return result;
    };
    scripted.answer("SELECT Id, Name FROM User WHERE Id IN (" + ids + ") LIMIT 200", {});
    auto result = analyse_record_ownership(org, "Account");
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->total_records, 5000u);
    EXPECT_EQ(result->owners.size(), 200u);
    EXPECT_EQ(scripted.asked().at(1), "SELECT COUNT() FROM Account");

    // A count that fails leaves the analysis standing on the listed groups.
    ScriptedOrg uncounted;
    // Nothing is scripted for the COUNT() query here, so it fails and the total falls back to 200
    // groups of one record each.
    uncounted.answer(kGrouping, groups);
    uncounted.answer("SELECT Id, Name FROM User WHERE Id IN (" + ids + ") LIMIT 200", {});
    auto partial = analyse_record_ownership(uncounted.org(), "Account");
    ASSERT_TRUE(partial.ok()) << partial.error().message;
    EXPECT_EQ(partial->total_records, 200u);
    EXPECT_EQ(partial->owners.size(), 200u);

    ScriptedOrg untouched;
    // The object name would become part of the SOQL text, so one with extra words is refused
    // before a query is sent.
    auto refused = analyse_record_ownership(untouched.org(), "Account GROUP BY Name");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, "VALIDATION_ERROR");
    EXPECT_TRUE(untouched.asked().empty());
}

}  // namespace
}  // namespace quorvel
