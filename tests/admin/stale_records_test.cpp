// The stale-records audit against a scripted org: the SOQL texts in order, how rows, samples and owner
// names are read, the skip, sort and failure rules, and the result read back in both forms.
#include "admin/stale_records.h"
#include "admin/audit_replies.h"
#include "support/scripted_org.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace std::chrono;
using testing::owner_row;
using testing::refused;
using testing::ScriptedOrg;

// The audit is handed its day and does not read a clock, so the expected ages stay fixed: a close
// date of 2026-11-16 is 30 days old on this day.
const sys_days kAuditDay = sys_days(year(2026) / 12 / 16);

// Opportunities get two checks, and this one is sent first. Only open deals are counted, and the
// amounts are summed per owner so that they can be added up for the category and for the owner.
const std::string kOppOverdue =
    "SELECT OwnerId, COUNT(Id) cnt, SUM(Amount) amt FROM Opportunity WHERE IsClosed = false AND CloseDate < "
    "TODAY GROUP BY OwnerId";
// The same deal can match this query and the overdue one, and is then flagged by both. The number
// after LAST_N_DAYS is the window passed to the audit.
const std::string kOppQuiet =
    "SELECT OwnerId, COUNT(Id) cnt, SUM(Amount) amt FROM Opportunity WHERE IsClosed = false AND "
    "LastActivityDate < LAST_N_DAYS:90 GROUP BY OwnerId";
// Other objects have no Amount or IsClosed to ask for, so their query leaves both out and their
// totals stay null.
const std::string kAccountQuiet =
    "SELECT OwnerId, COUNT(Id) cnt FROM Account WHERE LastActivityDate < LAST_N_DAYS:90 GROUP BY OwnerId";
const std::string kContactQuiet =
    "SELECT OwnerId, COUNT(Id) cnt FROM Contact WHERE LastActivityDate < LAST_N_DAYS:90 GROUP BY OwnerId";
// Ascending date order puts the longest overdue deals first, so the five examples are the worst
// ones. The condition repeats that of the count query, which keeps the examples inside the counted
// set.
const std::string kOppOverdueSamples =
    "SELECT Name, CloseDate, Amount FROM Opportunity WHERE IsClosed = false AND CloseDate < TODAY ORDER BY "
    "CloseDate ASC LIMIT 5";
const std::string kOppQuietSamples =
    "SELECT Name, LastActivityDate, Amount FROM Opportunity WHERE IsClosed = false AND LastActivityDate < "
    "LAST_N_DAYS:90 ORDER BY LastActivityDate ASC LIMIT 5";
const std::string kAccountQuietSamples =
    "SELECT Name, LastActivityDate FROM Account WHERE LastActivityDate < LAST_N_DAYS:90 ORDER BY "
    "LastActivityDate ASC LIMIT 5";
const std::string kContactQuietSamples =
    "SELECT Name, LastActivityDate FROM Contact WHERE LastActivityDate < LAST_N_DAYS:90 ORDER BY "
    "LastActivityDate ASC LIMIT 5";

RecordJson user(const std::string& id, const std::string& name) {
    return RecordJson{{"Id", id}, {"Name", name}};
}

// Comparing the written text checks the order of the fields and how nulls and numbers are written
// along with the values.
std::string compact(const StaleRecordsResult& result) {
    return json_record::to_compact_text(stale_records_to_json(result));
}

// Runs the audit on the fixed day. Tests that leave out the list get the four default checks:
// Opportunity twice, then Account, then Contact.
Result<StaleRecordsResult> audit(ScriptedOrg& scripted,
                                 std::vector<std::string> objects = default_stale_objects(),
                                 std::uint32_t days = 90) {
    return analyse_stale_records(scripted.org(), kAuditDay, days, objects);
}

TEST(StaleRecordsTest, TheDefaultListSendsEachCountQueryInOrderAndNothingMoreWhenNothingIsStale) {
    ScriptedOrg scripted;
    // A successful reply without rows is a count of nothing. It differs from a refusal: no
    // category, no sample query and no entry among the skipped objects.
    for (const std::string& soql : {kOppOverdue, kOppQuiet, kAccountQuiet, kContactQuiet})
        scripted.answer(soql, {});
    auto result = audit(scripted);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(scripted.asked(),
              (std::vector<std::string>{kOppOverdue, kOppQuiet, kAccountQuiet, kContactQuiet}));
    EXPECT_EQ(compact(*result),
              R"({"inactive_days":90,"total_flags":0,"categories":[],"owners":[],"skipped_objects":[]})");
}

TEST(StaleRecordsTest, AFlaggedOrgGivesCategoriesSamplesAndOwnersLargestFirst) {
    ScriptedOrg scripted;
    // Ann's deal is both overdue and quiet, so it counts twice for her.
    scripted.answer(kOppOverdue, {owner_row("005A", 2, 1500.5), owner_row("005B", 1, 0)});
    // Ages are counted from the audit day, so 2026-11-16 gives 30 days and 2026-12-01 gives 15.
    // The null Amount stays null in the sample and does not turn into zero.
    scripted.answer(kOppOverdueSamples,
                    {RecordJson{{"Name", "Acme renewal"}, {"CloseDate", "2026-11-16"}, {"Amount", 1000.5}},
                     RecordJson{{"Name", "Beta"}, {"CloseDate", "2026-12-01"}, {"Amount", nullptr}}});
    scripted.answer(kOppQuiet, {owner_row("005A", 1, 500)});
    // From 2026-08-01 to the audit day is 137 days: 31 + 30 + 31 + 30 to reach December 1, then 15
    // more.
    scripted.answer(
        kOppQuietSamples,
        {RecordJson{{"Name", "Acme renewal"}, {"LastActivityDate", "2026-08-01"}, {"Amount", 500}}});
    // Owner 00G9 gets no row in the name lookup below, so its id is shown as its name.
    scripted.answer(kAccountQuiet, {owner_row("005C", 4), owner_row("00G9", 1)});
    scripted.answer(kAccountQuietSamples,
                    {RecordJson{{"Name", "Old Co"}, {"LastActivityDate", "2025-12-16"}}});
    // A refused count puts Contact among the skipped objects, and no sample query is sent for it.
    scripted.fail(kContactQuiet, refused("INVALID_FIELD"));
    // One lookup serves the whole audit and runs last, once the owners of each object are known.
    // 005A appears in two replies but is asked for once.
    const std::string lookup = "SELECT Id, Name FROM User WHERE Id IN ('005A', '005B', '005C', '00G9')";
    scripted.answer(lookup, {user("005A", "Ann Lee"), user("005B", "Bo Ng"), user("005C", "Cy Ode")});
    auto result = audit(scripted);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(scripted.asked(),
              (std::vector<std::string>{kOppOverdue, kOppOverdueSamples, kOppQuiet, kOppQuietSamples,
                                        kAccountQuiet, kAccountQuietSamples, kContactQuiet, lookup}));
    // The flags are 3 + 1 + 5 = 9, and the owners add up to the same: 4 + 3 + 1 + 1. Ann's amounts
    // join across both checks, 1500.5 + 500 = 2000.5. Bo's total is 0.0 because his deal was
    // summed, while owners with nothing but accounts have null, meaning that no amount was ever
    // asked for.
    EXPECT_EQ(compact(*result),
              R"({"inactive_days":90,"total_flags":9,"categories":[)"
              R"({"object_name":"Account","kind":"no_activity","record_count":5,"total_amount":null,)"
              R"("samples":[{"name":"Old Co","days_stale":365,"amount":null}]},)"
              R"({"object_name":"Opportunity","kind":"overdue","record_count":3,"total_amount":1500.5,)"
              R"("samples":[{"name":"Acme renewal","days_stale":30,"amount":1000.5},)"
              R"({"name":"Beta","days_stale":15,"amount":null}]},)"
              R"({"object_name":"Opportunity","kind":"no_activity","record_count":1,"total_amount":500.0,)"
              R"("samples":[{"name":"Acme renewal","days_stale":137,"amount":500.0}]}],)"
              R"("owners":[{"owner_id":"005C","owner_name":"Cy Ode","record_count":4,"total_amount":null},)"
              R"({"owner_id":"005A","owner_name":"Ann Lee","record_count":3,"total_amount":2000.5},)"
              R"({"owner_id":"005B","owner_name":"Bo Ng","record_count":1,"total_amount":0.0},)"
              R"({"owner_id":"00G9","owner_name":"00G9","record_count":1,"total_amount":null}],)"
              R"("skipped_objects":["Contact"]})");
}

TEST(StaleRecordsTest, ExplicitListsAndWindowsAreUsedUnchanged) {
    {
        ScriptedOrg scripted;
        // An empty list means no objects and is not replaced by the default list, so the org is
        // never asked. The result still carries the window it was given.
        auto result = audit(scripted, {}, 30);
        ASSERT_TRUE(result.ok());
        EXPECT_TRUE(scripted.asked().empty());
        EXPECT_EQ(compact(*result),
                  R"({"inactive_days":30,"total_flags":0,"categories":[],"owners":[],"skipped_objects":[]})");
    }
    {
        // Lower-case "opportunity" still gets the overdue check and amounts, under its own spelling.
        ScriptedOrg scripted;
        const std::string overdue =
            "SELECT OwnerId, COUNT(Id) cnt, SUM(Amount) amt FROM opportunity WHERE IsClosed = false AND "
            "CloseDate "
            "< TODAY GROUP BY OwnerId";
        // A window of zero days is passed through as LAST_N_DAYS:0 and is not swapped for the
        // default of 90.
        const std::string quiet =
            "SELECT OwnerId, COUNT(Id) cnt, SUM(Amount) amt FROM opportunity WHERE IsClosed = false AND "
            "LastActivityDate < LAST_N_DAYS:0 GROUP BY OwnerId";
        const std::string samples =
            "SELECT Name, CloseDate, Amount FROM opportunity WHERE IsClosed = false AND CloseDate < TODAY "
            "ORDER BY "
            "CloseDate ASC LIMIT 5";
        scripted.answer(overdue, {owner_row("005A", 1, 10)});
        // A category without samples is kept: the count decides whether it exists, and the
        // examples are extra.
        scripted.answer(samples, {});
        scripted.answer(quiet, {});
        scripted.answer("SELECT Id, Name FROM User WHERE Id IN ('005A')", {});
        auto result = audit(scripted, {"opportunity"}, 0);
        ASSERT_TRUE(result.ok()) << result.error().message;
        // Index 2, because the overdue check found a record and its sample query sits between the
        // two counts.
        EXPECT_EQ(scripted.asked()[2], quiet);
        ASSERT_EQ(result->categories.size(), 1u);
        EXPECT_EQ(result->categories[0].object_name, "opportunity");
        EXPECT_EQ(result->categories[0].total_amount, 10.0);
        EXPECT_EQ(result->owners[0].total_amount, 10.0);
    }
}

TEST(StaleRecordsTest, NamesThatAreNotApiNamesAreSkippedWithoutAQuery) {
    ScriptedOrg scripted;
    // Lead is a well-formed name, so it does reach the org and is turned down there. The malformed
    // names have no scripted reply and must be stopped before a query is built from them.
    scripted.fail(
        "SELECT OwnerId, COUNT(Id) cnt FROM Lead WHERE LastActivityDate < LAST_N_DAYS:90 GROUP BY OwnerId",
        refused("INVALID_FIELD"));
    // clang-format off
    const std::vector<std::string> objects = {
        "Account WHERE Name != null",
        "Contact GROUP BY OwnerId",
        "Acc'ount",
        "",
        "Lead",
        "Account WHERE Name != null",
        "Lead",
    };
    // clang-format on
    auto result = audit(scripted, objects);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(scripted.asked().size(), 2u);  // Lead, twice; nothing else reached the org
    // Both ways of being skipped end in one list, in the order first met and without repeats. The
    // malformed text is kept as given, the empty name included, so the admin can see which entry
    // was passed over.
    EXPECT_EQ(result->skipped_objects,
              (std::vector<std::string>{"Account WHERE Name != null", "Contact GROUP BY OwnerId", "Acc'ount",
                                        "", "Lead"}));
}

TEST(StaleRecordsTest, AnObjectWhoseCountsBothFailIsSkippedOnceAndOthersGoOn) {
    ScriptedOrg scripted;
    scripted.fail(kOppOverdue, refused("INVALID_FIELD"));
    // This error shares its code with a request that got no reply, yet it is the org's answer
    // about the object, so it counts as a refusal. The message makes the difference, as the "SOQL
    // request failed" case in the next test shows.
    scripted.fail(kOppQuiet, make_app_error("API_ERROR", "demo has no object 'Opportunity'"));
    scripted.answer(kAccountQuiet, {owner_row("005A", 1)});
    // Past the count, a refusal costs detail and nothing more: the category stays without
    // examples, and the owner keeps the id as a name.
    scripted.fail(kAccountQuietSamples, refused("INVALID_FIELD"));
    scripted.fail("SELECT Id, Name FROM User WHERE Id IN ('005A')", refused("INVALID_FIELD"));
    auto result = audit(scripted, {"Opportunity", "Account"});
    ASSERT_TRUE(result.ok()) << result.error().message;
    // Both Opportunity checks were refused, yet the object is named once.
    EXPECT_EQ(result->skipped_objects, std::vector<std::string>{"Opportunity"});
    ASSERT_EQ(result->categories.size(), 1u);
    EXPECT_TRUE(result->categories[0].samples.empty());
    EXPECT_EQ(result->owners[0].owner_name, "005A");
}

TEST(StaleRecordsTest, ALapsedSessionOrAnUnansweredRequestEndsTheAudit) {
    const AppError lapsed =
        make_app_error("SESSION_EXPIRED", "Salesforce has signed out \"Prod\". Reconnect it.");
    // The code alone does not end the audit, since a refusal can carry API_ERROR too; it is the
    // text saying that the request failed, or that its reply could not be parsed, that does.
    const AppError unanswered = make_app_error("API_ERROR", "SOQL request failed: Connection refused");
    const std::string lookup = "SELECT Id, Name FROM User WHERE Id IN ('005A')";
    // clang-format off
    const std::vector<std::pair<std::string, AppError>> cases = {
        {kOppOverdue, lapsed},
        {kOppOverdue, unanswered},
        {kOppOverdueSamples, lapsed},
        {kAccountQuiet, unanswered},
        {lookup, lapsed},
        {lookup, make_app_error("API_ERROR", "SOQL response parse failed: TAPE_ERROR")},
    };
    // clang-format on
    for (const auto& [soql, error] : cases) {
        ScriptedOrg scripted;
        // Every query of a clean run is scripted first, so the failure set below is the one thing
        // that can stop the audit.
        scripted.answer(kOppOverdue, {owner_row("005A", 1, 5)});
        scripted.answer(kOppOverdueSamples, {});
        scripted.answer(kOppQuiet, {});
        scripted.answer(kAccountQuiet, {});
        scripted.answer(lookup, {user("005A", "Ann")});
        // Replaces the reply scripted for that query above. The cases place the failure in a first
        // count, a sample query, the count of a later object and the name lookup.
        scripted.fail(soql, error);
        auto result = audit(scripted, {"Opportunity", "Account"});
        ASSERT_FALSE(result.ok()) << soql;
        EXPECT_EQ(result.error(), error) << soql;
        // The failing query is the last one sent, so the audit stops at once and does not try the
        // remaining objects or the names.
        EXPECT_EQ(scripted.asked().back(), soql);
    }
}

TEST(StaleRecordsTest, RowsAreReadLeniently) {
    ScriptedOrg scripted;
    // The first four rows have no usable owner: an array, a missing OwnerId, an empty one and a
    // number. They are dropped whole, so their counts of 7 do not reach the total. The next three
    // have an owner but a count that is negative, fractional in form or text, and each is read as
    // zero. That leaves 2 from 005D as the category's count.
    scripted.answer(
        kAccountQuiet,
        {RecordJson::array({1, 2}), RecordJson{{"cnt", 7}}, RecordJson{{"OwnerId", ""}, {"cnt", 7}},
         RecordJson{{"OwnerId", 5}, {"cnt", 7}}, RecordJson{{"OwnerId", "005A"}, {"cnt", -3}},
         RecordJson{{"OwnerId", "005B"}, {"cnt", 2.0}}, RecordJson{{"OwnerId", "005C"}, {"cnt", "4"}},
         owner_row("005D", 2)});
    // A sample row that is not an object is dropped, whereas an object without fields would still
    // make an "(unnamed)" sample.
    scripted.answer(kAccountQuietSamples, {RecordJson("not a record")});
    scripted.answer("SELECT Id, Name FROM User WHERE Id IN ('005A', '005B', '005C', '005D')", {});
    auto result = audit(scripted, {"Account"});
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_EQ(result->categories.size(), 1u);
    EXPECT_EQ(result->categories[0].record_count, 2u);
    EXPECT_TRUE(result->categories[0].samples.empty());
    // The owners of rows without a count are still attributed, with nothing to their name.
    ASSERT_EQ(result->owners.size(), 4u);
    // 005D was found last but is the one owner with a count above zero, so sorting by count brings
    // it to the front.
    EXPECT_EQ(result->owners[0].owner_id, "005D");
}

TEST(StaleRecordsTest, AZeroCountMakesNoCategoryAndAsksForNoSamples) {
    ScriptedOrg scripted;
    // The reply has a row, but its count adds nothing. Owners are taken up only when the object
    // has something flagged, so 005A is not listed and no name lookup is sent.
    scripted.answer(kAccountQuiet, {RecordJson{{"OwnerId", "005A"}, {"cnt", 0}}});
    auto result = audit(scripted, {"Account"});
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(scripted.asked(), std::vector<std::string>{kAccountQuiet});
    EXPECT_TRUE(result->categories.empty());
    EXPECT_TRUE(result->owners.empty());
}

TEST(StaleRecordsTest, SamplesReadTheirDateFromTheFirstTenBytes) {
    // One CloseDate as the org might send it, with the age expected from it. The date is a JSON
    // value so that numbers and null can be tried as well as text.
    struct Case {
        RecordJson date;
        // Signed, because a date after the audit day gives a negative age: 2026-12-20 is -4. Zero
        // stands both for the audit day itself and for anything that can't be read as a date, such
        // as 2026-02-30. Single-digit months and days are accepted, so 2026-2-3 gives 316.
        std::int64_t days;
    };
    // clang-format off
    const Case cases[] = {
        {"2026-12-01", 15},
        {"2026-12-01T23:59:59.000+0000", 15},
        {"2026-12-01\xE2\x82\xAC", 15},           // byte 10 begins a character: cut there
        {"2026-12-0\xE2\x82\xAC", 0},             // byte 10 is inside one: no cut, not a date
        {"2026-12-20", -4},
        {"2026-12-16", 0},
        {"2025-12-16", 365},
        {"2026-2-3", 316},
        {"2026-02-30", 0},
        {"2026/12/01", 0},
        {"12/01/2026", 0},
        {"", 0},
        {"soon", 0},
        {20261201, 0},
        {nullptr, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        ScriptedOrg scripted;
        scripted.answer(kOppOverdue, {owner_row("005A", 1, 1)});
        // The second row is an empty object, which must not be dropped: it becomes a sample with a
        // placeholder name, an age of 0 and no amount.
        scripted.answer(kOppOverdueSamples,
                        {RecordJson{{"Name", "Deal"}, {"CloseDate", c.date}}, RecordJson::object()});
        scripted.answer(kOppQuiet, {});
        scripted.answer("SELECT Id, Name FROM User WHERE Id IN ('005A')", {});
        auto result = audit(scripted, {"Opportunity"});
        ASSERT_TRUE(result.ok()) << result.error().message;
        const auto& samples = result->categories.at(0).samples;
        ASSERT_EQ(samples.size(), 2u);
        EXPECT_EQ(samples[0].days_stale, c.days) << c.date.dump();
        EXPECT_EQ(samples[1].days_stale, 0);
        EXPECT_EQ(samples[1].name, "(unnamed)");
        EXPECT_FALSE(samples[1].amount.has_value());
    }
}

TEST(StaleRecordsTest, OwnerNamesComeInGroupsOf200WithEscapedIds) {
    ScriptedOrg scripted;
    std::vector<RecordJson> rows;
    std::vector<std::string> ids;
    for (int i = 0; i < 450; ++i) {
        // The first two ids hold a quote and a backslash. The others are in number order, not text
        // order, so the lookups below also show that ids are sent in the order they were found.
        ids.push_back(i == 0 ? "005'0" : i == 1 ? "005\\1" : "005x" + std::to_string(i));
        rows.push_back(owner_row(ids.back(), 1));
    }
    scripted.answer(kAccountQuiet, rows);
    scripted.answer(kAccountQuietSamples, {});
    std::vector<std::string> lookups;
    // Three groups start at 0, 200 and 400; the last is cut short at 450 and holds 50 ids.
    for (size_t start : {0, 200, 400}) {
        std::string list;
        for (size_t i = start; i < std::min<size_t>(start + 200, 450); ++i) {
            std::string id = ids[i];
            // The escaped forms are written out by hand, so the expected text does not lean on the
            // same helper that the audit uses.
            if (i == 0) id = "005\\'0";
            if (i == 1) id = "005\\\\1";
            list += (i > start ? ", '" : "'") + id + "'";
        }
        lookups.push_back("SELECT Id, Name FROM User WHERE Id IN (" + list + ")");
    }
    // The second row has an id but no Name and gives "Unknown", while the third has a name but no
    // Id, so there is no owner to give it to and it is ignored.
    scripted.answer(lookups[0],
                    {user("005'0", "Quote"), RecordJson{{"Id", "005\\1"}}, RecordJson{{"Name", "No id"}}});
    // When the org sends the same id twice, the later row wins.
    scripted.answer(lookups[1], {user("005x200", "First"), user("005x200", "Second")});
    // A refused group affects its own 50 owners alone: they keep their ids as names, and the names
    // found by the first two groups stay.
    scripted.fail(lookups[2], refused("INVALID_FIELD"));
    auto result = audit(scripted, {"Account"});
    ASSERT_TRUE(result.ok()) << result.error().message;
    const auto asked = scripted.asked();
    // The first two queries are the account count and its samples; everything after them must be
    // the three lookups in order.
    EXPECT_EQ(std::vector<std::string>(asked.begin() + 2, asked.end()), lookups);
    // The owners are looked up by id here, so the checks below do not depend on where each one
    // stands in the sorted list.
    std::map<std::string, std::string> names;
    for (const StaleOwnerLoad& owner : result->owners)
        names[owner.owner_id] = owner.owner_name;
    EXPECT_EQ(names["005'0"], "Quote");
    EXPECT_EQ(names["005\\1"], "Unknown");
    EXPECT_EQ(names["005x200"], "Second");
    EXPECT_EQ(names["005x420"], "005x420");
    EXPECT_EQ(result->owners.size(), 450u);
}

TEST(StaleRecordsTest, EqualCountsKeepTheOrderTheyWereFound) {
    ScriptedOrg scripted;
    // Three checks flag two records each and Contact flags three. Contact therefore moves to the
    // front, and the rest must stay in the order in which the checks ran. An unstable sort could
    // shuffle them from run to run.
    scripted.answer(kOppOverdue, {owner_row("005A", 2, 1)});
    scripted.answer(kOppOverdueSamples, {});
    scripted.answer(kOppQuiet, {owner_row("005B", 2, 1)});
    scripted.answer(kOppQuietSamples, {});
    scripted.answer(kAccountQuiet, {owner_row("005C", 2)});
    scripted.answer(kAccountQuietSamples, {});
    scripted.answer(kContactQuiet, {owner_row("005D", 3)});
    scripted.answer(kContactQuietSamples, {});
    scripted.answer("SELECT Id, Name FROM User WHERE Id IN ('005A', '005B', '005C', '005D')", {});
    auto result = audit(scripted);
    ASSERT_TRUE(result.ok()) << result.error().message;
    std::vector<std::string> order;
    for (const StaleCategory& c : result->categories)
        order.push_back(c.object_name + "/" + c.kind);
    EXPECT_EQ(order, (std::vector<std::string>{"Contact/no_activity", "Opportunity/overdue",
                                               "Opportunity/no_activity", "Account/no_activity"}));
    std::vector<std::string> owners;
    for (const StaleOwnerLoad& o : result->owners)
        owners.push_back(o.owner_id);
    // The owners follow the same rule: 005D leads with three records, and the others, with two
    // each, keep the order in which their rows were first seen.
    EXPECT_EQ(owners, (std::vector<std::string>{"005D", "005A", "005B", "005C"}));
}

// ---- Reading a result back -------------------------------------------------------------------------

std::optional<std::string> read_back(const std::string& text, StaleRecordsResult& out) {
    auto parsed = json_record::parse_json_text(text);
    // This check does not stop the test and the next line uses the parsed value regardless, so the
    // text passed in must be valid JSON. The cases meant to fail must fail in the reading of the
    // record, not in the parsing.
    EXPECT_TRUE(parsed.ok());
    return json_record::read_record(*parsed, stale_records_shape(), out);
}

TEST(StaleRecordsTest, AResultReadsBackInObjectAndArrayForm) {
    // The unknown key "extra" is ignored, and the category's total_amount and the sample's amount
    // are left out, which is allowed because both may be empty.
    const std::string object_form =
        R"({"inactive_days":60,"total_flags":3,"extra":true,"categories":[{"object_name":"Opportunity",)"
        R"("kind":"overdue","record_count":3,"samples":[{"name":"A","days_stale":-2}]}],)"
        R"("owners":[{"owner_id":"005A","owner_name":"Ann","record_count":3,"total_amount":12.5}],"skipped_objects":["Lead"]})";
    // In the array form a place can't be left out without shifting the values after it, so the two
    // empty amounts are written as null.
    const std::string array_form =
        R"([60,3,[["Opportunity","overdue",3,null,[["A",-2,null]]]],[["005A","Ann",3,12.5]],["Lead"]])";
    for (const std::string& text : {object_form, array_form}) {
        StaleRecordsResult result;
        ASSERT_EQ(read_back(text, result), std::nullopt) << text;
        // Both forms give the same text when written again, with the empty amounts spelled out as
        // null and the unknown key gone.
        EXPECT_EQ(
            compact(result),
            R"({"inactive_days":60,"total_flags":3,"categories":[{"object_name":"Opportunity","kind":"overdue",)"
            R"("record_count":3,"total_amount":null,"samples":[{"name":"A","days_stale":-2,"amount":null}]}],)"
            R"("owners":[{"owner_id":"005A","owner_name":"Ann","record_count":3,"total_amount":12.5}],)"
            R"("skipped_objects":["Lead"]})");
    }
}

TEST(StaleRecordsTest, AResultThatDoesNotFitIsRefused) {
    // clang-format off
    const std::pair<std::string, std::string> cases[] = {
        {R"({"inactive_days":1,"inactive_days":2,"total_flags":0,"categories":[],"owners":[],"skipped_objects":[]})", "duplicate field `inactive_days`"},
        {R"({"inactive_days":1,"total_flags":0,"categories":[],"owners":[]})", "missing field `skipped_objects`"},
        {R"({"inactive_days":-1,"total_flags":0,"categories":[],"owners":[],"skipped_objects":[]})", "invalid value"},
        {R"({"inactive_days":1,"total_flags":0,"categories":[{"object_name":"A","kind":"overdue","record_count":1}],"owners":[],"skipped_objects":[]})", "missing field `samples`"},
        {R"({"inactive_days":1,"total_flags":0,"categories":[],"owners":[{"owner_id":"x","owner_name":"y","record_count":1,"total_amount":"5"}],"skipped_objects":[]})", "invalid type"},
    };
    // clang-format on
    for (const auto& [text, complaint] : cases) {
        // A fresh result for each case, so nothing read before an earlier failure can carry over.
        StaleRecordsResult result;
        auto failure = read_back(text, result);
        ASSERT_TRUE(failure.has_value()) << text;
        // Reading back is stricter than reading the org's rows: a repeated key, a negative window,
        // a missing list inside a category and an amount given as text are each refused with a
        // message, where a row with a bad count is merely read as zero.
        EXPECT_NE(failure->find(complaint), std::string::npos) << *failure;
    }
}

TEST(StaleRecordsTest, AnAmountThatIsNotFiniteIsWrittenAsNull) {
    StaleRecordsResult result;
    // JSON has no way to write infinity, so the amount has to become null for the text to stay
    // readable.
    result.owners.push_back({"005A", "Ann", 1, std::numeric_limits<double>::infinity()});
    EXPECT_NE(compact(result).find(R"("total_amount":null)"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
