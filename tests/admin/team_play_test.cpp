// The team's state of play against a scripted org: the user list, the grouped bucket queries per chunk
// of 200 owners with escaped ids, repeated members, failures, and one owner's open deals.
#include "admin/team_play.h"
#include "support/scripted_org.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::ScriptedOrg;
using Texts = std::vector<std::string>;

// The order matters, because team_state_of_play sends its bucket queries in this sequence and the
// tests pick a bucket by index: 0 fills the open count and value, 1 the overdue pair, 2 the won
// pair, 3 the neglected count.
const char* const kConditions[] = {
    "IsClosed = false",
    "IsClosed = false AND CloseDate < TODAY",
    "IsWon = true AND CloseDate = THIS_QUARTER",
    "IsClosed = false AND LastActivityDate < LAST_N_DAYS:30",
};

// `ids` must already be quoted, escaped and joined with a comma and a space, since it goes into
// the IN list untouched. The result is compared with the sent query character for character, so
// even a changed space fails the tests.
std::string bucket_query(const char* condition, const std::string& ids) {
    return std::string("SELECT OwnerId, COUNT(Id) cnt, SUM(Amount) amt FROM Opportunity WHERE ") + condition +
           " AND OwnerId IN (" + ids + ") GROUP BY OwnerId";
}

// No condition on IsClosed here: closed deals count towards an owner's last activity too, so this
// can't be folded into one of the bucket queries.
std::string latest_query(const std::string& ids) {
    return "SELECT OwnerId, MAX(LastActivityDate) m FROM Opportunity WHERE OwnerId IN (" + ids +
           ") GROUP BY OwnerId";
}

// The five queries of one chunk, each answered with `rows` (the same rows for every bucket).
Texts script_chunk(ScriptedOrg& org, const std::string& ids, const std::vector<RecordJson>& rows = {},
                   const std::vector<RecordJson>& latest = {}) {
    // Texts are collected in the order the code under test must send them, four buckets and then
    // the last activity, so callers can compare the result directly with org.asked().
    Texts asked;
    for (const char* condition : kConditions) {
        org.answer(bucket_query(condition, ids), rows);
        asked.push_back(bucket_query(condition, ids));
    }
    org.answer(latest_query(ids), latest);
    asked.push_back(latest_query(ids));
    return asked;
}

// The two errors differ in their code, which decides the outcome of the last-activity query: a
// refusal is tolerated there, an expired session is not.
const AppError kRefused =
    make_app_error(codes::kApi, "SOQL failed (400): [{\"errorCode\":\"MALFORMED_QUERY\"}]");
const AppError kExpired = make_app_error(codes::kSessionExpired, "Salesforce has signed out this org.");

TEST(OrgUsersTest, ActiveUsersByDefaultAndRecordsWithoutATextIdLeftOut) {
    // clang-format off
    const std::vector<std::pair<bool, std::string>> cases = {
        {true,  "SELECT Id, Name, Title, Email, IsActive FROM User WHERE IsActive = true ORDER BY Name LIMIT 1000"},
        {false, "SELECT Id, Name, Title, Email, IsActive FROM User ORDER BY Name LIMIT 1000"},
    };
    // clang-format on
    for (const auto& [active_only, soql] : cases) {
        // A fresh org for each case keeps asked() down to the one query of that case.
        ScriptedOrg org;
        // Ada is inactive even in the active-only case, which shows that is_active is read from
        // the record and not inferred from the filter.
        org.answer(soql, {RecordJson{{"Id", "005A"},
                                     {"Name", "Ada"},
                                     {"Title", "AE"},
                                     {"Email", "ada@x.io"},
                                     {"IsActive", false}},
                          RecordJson{{"Id", 5}, {"Name", "No id"}}, RecordJson{{"Name", "Missing id"}},
                          RecordJson{{"Id", "005B"}, {"Name", nullptr}, {"Title", 3}, {"IsActive", "yes"}},
                          RecordJson(7)});
        auto users = list_org_users(org.org(), active_only);
        ASSERT_TRUE(users.ok()) << users.error().to_text();
        EXPECT_EQ(org.asked(), Texts{soql});
        // Five records go in and two come out: the numeric Id, the missing Id and the bare number
        // 7 are dropped without failing the list.
        ASSERT_EQ(users->size(), 2u);
        EXPECT_EQ(org_user_to_json((*users)[0]).dump(),
                  R"({"id":"005A","name":"Ada","title":"AE","email":"ada@x.io","is_active":false})");
        // Values of the wrong type fall back one by one: a null Name becomes "(unnamed)", the
        // number 3 as Title becomes null, and the text "yes" as IsActive counts as true. The raw
        // string needs the delimiter j because "(unnamed)" contains the sequence that would end a
        // plain one.
        EXPECT_EQ(org_user_to_json((*users)[1]).dump(),
                  R"j({"id":"005B","name":"(unnamed)","title":null,"email":null,"is_active":true})j");
    }
    ScriptedOrg refusing;
    refusing.fail(
        "SELECT Id, Name, Title, Email, IsActive FROM User WHERE IsActive = true ORDER BY Name LIMIT 1000",
        kRefused);
    EXPECT_EQ(list_org_users(refusing.org(), true).error(), kRefused);
}

// SOQL has no valid empty IN list, so an empty team has to be answered without asking the org at
// all.
TEST(TeamStateTest, NoOwnersSendsNoQuery) {
    ScriptedOrg org;
    auto rows = team_state_of_play(org.org(), {});
    ASSERT_TRUE(rows.ok());
    EXPECT_TRUE(rows->empty());
    EXPECT_TRUE(org.asked().empty());
}

TEST(TeamStateTest, BucketsFillTheirOwnersRowsAndOwnersWithoutDealsGetZeros) {
    ScriptedOrg org;
    const std::string ids = "'005A', '005B', '005C'";
    // 005C has a null sum, which leaves its value at zero but keeps its count of 2. The row for
    // 005Z, who wasn't asked about, and the row without an OwnerId must not add a member or
    // disturb another one.
    org.answer(bucket_query(kConditions[0], ids),
               {RecordJson{{"OwnerId", "005A"}, {"cnt", 4}, {"amt", 1250.5}},
                RecordJson{{"OwnerId", "005C"}, {"cnt", 2}, {"amt", nullptr}},
                RecordJson{{"OwnerId", "005Z"}, {"cnt", 9}, {"amt", 9}}, RecordJson{{"cnt", 9}}});
    org.answer(bucket_query(kConditions[1], ids),
               {RecordJson{{"OwnerId", "005A"}, {"cnt", 1}, {"amt", 250}}});
    // Count and sum are read independently: the text "3" is no number and leaves won_count at 0,
    // while the 700 beside it still reaches won_value.
    org.answer(bucket_query(kConditions[2], ids),
               {RecordJson{{"OwnerId", "005C"}, {"cnt", "3"}, {"amt", 700}}});
    // The neglected bucket contributes only its count, so the sum of 999 must appear nowhere in
    // the expected JSON.
    org.answer(bucket_query(kConditions[3], ids),
               {RecordJson{{"OwnerId", "005A"}, {"cnt", 2}, {"amt", 999}}});
    org.answer(latest_query(ids), {RecordJson{{"OwnerId", "005A"}, {"m", "2026-11-30"}},
                                   RecordJson{{"OwnerId", "005C"}, {"m", nullptr}}});
    auto rows = team_state_of_play(org.org(), {"005A", "005B", "005C"});
    ASSERT_TRUE(rows.ok()) << rows.error().to_text();
    ASSERT_EQ(rows->size(), 3u);
    // Sums are held as floating point, so the integer 250 is printed as 250.0, while counts stay
    // whole numbers. Rows follow the order of the requested owners, not that of the answers.
    EXPECT_EQ(
        team_member_state_to_json((*rows)[0]).dump(),
        R"({"owner_id":"005A","open_count":4,"open_value":1250.5,"overdue_count":1,"overdue_value":250.0,)"
        R"("won_count":0,"won_value":0.0,"neglected_count":2,"last_activity":"2026-11-30"})");
    EXPECT_EQ(team_member_state_to_json((*rows)[1]).dump(),
              R"({"owner_id":"005B","open_count":0,"open_value":0.0,"overdue_count":0,"overdue_value":0.0,)"
              R"("won_count":0,"won_value":0.0,"neglected_count":0,"last_activity":null})");
    EXPECT_EQ(team_member_state_to_json((*rows)[2]).dump(),
              R"({"owner_id":"005C","open_count":2,"open_value":0.0,"overdue_count":0,"overdue_value":0.0,)"
              R"("won_count":0,"won_value":700.0,"neglected_count":0,"last_activity":null})");
}

TEST(TeamStateTest, OwnersGoInChunksOfTwoHundredEscapedAndARepeatedIdKeepsOneRow) {
    // clang-format off
    struct Case { Texts owners; std::vector<std::string> chunks; Texts rows; };
    std::vector<std::string> many;
    // 201 owners, 0051000 to 0051200, are one more than a chunk holds, so the last one needs a
    // second round of five queries.
    for (int i = 0; i < 201; ++i) many.push_back("005" + std::to_string(1000 + i));
    std::string first_200;
    for (int i = 0; i < 200; ++i) first_200 += (i ? ", '" : "'") + many[i] + "'";
    // Each case gives the owners, the IN list expected for each chunk, and the owners of the
    // resulting rows. Quotes and backslashes gain a backslash inside the literal, yet the rows
    // carry the id as it was passed in. A repeated id stays in the IN list but yields one row, at
    // its first position. Ids that look like SOQL clauses pass through unchanged.
    const std::vector<Case> cases = {
        {many, {first_200, "'0051200'"}, many},
        {{"O'Brien", "a\\b", "x' OR OwnerId != '"}, {R"('O\'Brien', 'a\\b', 'x\' OR OwnerId != \'')"},
         {"O'Brien", "a\\b", "x' OR OwnerId != '"}},
        {{"005B", "005A", "005B"}, {"'005B', '005A', '005B'"}, {"005B", "005A"}},
        {{"WHERE Id != null", "GROUP BY Name"}, {"'WHERE Id != null', 'GROUP BY Name'"},
         {"WHERE Id != null", "GROUP BY Name"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        ScriptedOrg org;
        Texts expected;
        // A chunk's five queries are all expected before the next chunk begins, so 201 owners make
        // ten queries. The answers are empty, as this test looks only at query texts and row
        // order.
        for (const std::string& ids : c.chunks)
            for (std::string& soql : script_chunk(org, ids))
                expected.push_back(std::move(soql));
        auto rows = team_state_of_play(org.org(), c.owners);
        ASSERT_TRUE(rows.ok()) << rows.error().to_text();
        EXPECT_EQ(org.asked(), expected);
        Texts ids;
        for (const TeamMemberState& row : *rows)
            ids.push_back(row.owner_id);
        EXPECT_EQ(ids, c.rows);
    }
}

TEST(TeamStateTest, AFailingBucketFailsTheWholeAnswerWhileARefusedLastActivityDoesNot) {
    const std::string ids = "'005A'";
    const std::vector<RecordJson> rows = {RecordJson{{"OwnerId", "005A"}, {"cnt", 1}, {"amt", 10}}};
    for (const AppError& error : {kRefused, kExpired}) {
        ScriptedOrg org;
        script_chunk(org, ids, rows);
        // Has to come after script_chunk, which scripts a successful answer for the same text.
        org.fail(bucket_query(kConditions[2], ids), error);
        auto failed = team_state_of_play(org.org(), {"005A"});
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error(), error);
        // The won bucket is third, so the neglected and last-activity queries are never sent: the
        // first failure ends the run.
        EXPECT_EQ(org.asked().size(), 3u);
    }
    ScriptedOrg refusing;
    script_chunk(refusing, ids, rows);
    refusing.fail(latest_query(ids), kRefused);
    auto kept = team_state_of_play(refusing.org(), {"005A"});
    ASSERT_TRUE(kept.ok());
    // The counts from the buckets survive the refused query, and only last_activity stays empty.
    EXPECT_EQ((*kept)[0].open_count, 1u);
    EXPECT_FALSE((*kept)[0].last_activity);

    // A lapsed session must not read as "never active".
    ScriptedOrg expiring;
    script_chunk(expiring, ids, rows);
    expiring.fail(latest_query(ids), kExpired);
    EXPECT_EQ(team_state_of_play(expiring.org(), {"005A"}).error(), kExpired);
}

TEST(RepOpenOppsTest, TheOwnersOpenDealsComeInQueryOrderWithNullsForMissingValues) {
    ScriptedOrg org;
    // The doubled backslashes are C++ escapes; the query itself holds \' so that the quotes of the
    // owner id stay inside the literal.
    const std::string soql =
        "SELECT Name, Amount, StageName, CloseDate, LastActivityDate FROM Opportunity WHERE OwnerId = "
        "'x\\' OR Name != \\'' AND IsClosed = false ORDER BY CloseDate ASC NULLS LAST LIMIT 2000";
    org.answer(soql,
               {RecordJson{{"Name", "Big deal"},
                           {"Amount", 5000},
                           {"StageName", "Proposal"},
                           {"CloseDate", "2026-01-31"},
                           {"LastActivityDate", "2026-01-02"}},
                RecordJson("not a record"),
                RecordJson{{"Name", 1}, {"Amount", "5"}, {"StageName", nullptr}, {"CloseDate", nullptr}}});
    auto deals = rep_open_opps(org.org(), "x' OR Name != '");
    ASSERT_TRUE(deals.ok()) << deals.error().to_text();
    EXPECT_EQ(org.asked(), Texts{soql});
    // The bare string in the middle is skipped, leaving two deals in the order the org returned
    // them.
    ASSERT_EQ(deals->size(), 2u);
    EXPECT_EQ(
        rep_opportunity_to_json((*deals)[0]).dump(),
        R"({"name":"Big deal","amount":5000.0,"stage":"Proposal","close_date":"2026-01-31","last_activity":"2026-01-02"})");
    // The text "5" is not converted to an amount and becomes null. A missing stage turns into an
    // empty string, while missing dates, whether null or absent, become null.
    EXPECT_EQ(rep_opportunity_to_json((*deals)[1]).dump(),
              R"j({"name":"(unnamed)","amount":null,"stage":"","close_date":null,"last_activity":null})j");

    ScriptedOrg expiring;
    expiring.fail(soql, kExpired);
    EXPECT_EQ(rep_open_opps(expiring.org(), "x' OR Name != '").error(), kExpired);
}

}  // namespace
}  // namespace quorvel
