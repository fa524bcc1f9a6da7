// Writes Salesforce did not confirm: how they are told, and how the org is asked what it holds of them
// (updates read back by id, creates looked for by the values sent), against a recording query stand-in.
#include "sync/unconfirmed_writes.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Answers every query with `records` and keeps the query texts.
struct RecordingSoql {
    std::vector<RecordJson> records;
    std::vector<std::string> asked;
    std::optional<AppError> failure;
    SoqlRunner runner() {
        return [this](const std::string& soql) -> Result<SoqlResult> {
            asked.push_back(soql);
            if (failure) return *failure;
            return SoqlResult{records, records.size()};
        };
    }
};

TEST(UnconfirmedWritesTest, TextsSayWhetherSalesforceMayHaveWrittenTheRecords) {
    EXPECT_EQ(
        not_confirmed_text("Composite request failed: reset", true),
        "not confirmed by Salesforce: Composite request failed: reset - it may have written this record");
    EXPECT_EQ(not_confirmed_text("Session expired", false), "not confirmed by Salesforce: Session expired");
    EXPECT_EQ(not_confirmed_summary(1, "x", 1),
              "1 record was not confirmed by Salesforce: x - it may have written it");
    EXPECT_EQ(not_confirmed_summary(3, "x", 3),
              "3 records were not confirmed by Salesforce: x - it may have written them");
    EXPECT_EQ(not_confirmed_summary(400, "x", 200),
              "400 records were not confirmed by Salesforce: x - it may have written 200 of them");
    EXPECT_EQ(not_confirmed_summary(2, "x", 0), "2 records were not confirmed by Salesforce: x");
}

SObjectField field(const char* name, const char* type, std::uint64_t scale = 0) {
    SObjectField f;
    f.name = name;
    f.field_type = type;
    f.scale = scale;
    return f;
}

TEST(UnconfirmedWritesTest, ASentValueIsHeldWhenTheOrgStoresItInItsOwnForm) {
    const SObjectField currency = field("Amount", "currency", 2);
    const SObjectField integer = field("NumberOfEmployees", "int");
    const SObjectField lookup = field("ParentId", "reference");
    const SObjectField when = field("Due__c", "datetime");
    const SObjectField flag = field("Active__c", "boolean");
    const SObjectField text = field("Name", "string");
    const SObjectField multi = field("Region__c", "multipicklist");
    struct Case {
        RecordJson sent;
        RecordJson held;
        const SObjectField* field;
        bool same;
    };
    // clang-format off
    const Case cases[] = {
        {"Acme", "Acme", &text, true},
        {"Acme", "acme", &text, false},
        {"", nullptr, &text, true},
        {nullptr, "", &text, true},
        {nullptr, "x", &text, false},
        {50, 50.0, &integer, true},
        {50, 51, &integer, false},
        {"50", 50, &integer, true},
        // Currency at the field's scale, rounded half up on the decimal digits.
        {107.535, 107.54, &currency, true},
        {107.535, 107.53, &currency, false},
        {"107.535", 107.54, &currency, true},
        {-2.005, -2.01, &currency, true},
        {9.995, 10.0, &currency, true},
        {107.5, 107.5, &currency, true},
        {1e-3, 0.0, &currency, true},
        {50, "50", nullptr, false},
        {true, true, &flag, true},
        {true, false, &flag, false},
        {"true", true, &flag, true},
        // A lookup sent by its 15-character id comes back with 18.
        {"001000000000001", "001000000000001AAA", &lookup, true},
        {"001000000000001", "001000000000002AAA", &lookup, false},
        {"001000000000001aaa", "001000000000001AAA", &lookup, true},
        {"001000000000001", "001000000000001AAA", nullptr, true},
        // Date-times to the second, as the org keeps them.
        {"2024-01-15T10:30:00Z", "2024-01-15T10:30:00.000+0000", &when, true},
        {"2024-01-15T11:30:00+01:00", "2024-01-15T10:30:00.000+0000", &when, true},
        {"2024-01-15T10:30:00.250Z", "2024-01-15T10:30:00.000+0000", &when, true},
        {"2024-01-15T10:30:00Z", "2024-01-15T10:31:00.000+0000", &when, false},
        {"2024-01-15", "2024-01-15", nullptr, true},
        // The org keeps a multi-select's values in its own order.
        {"Beta;Alpha", "Alpha;Beta", &multi, true},
        {"Beta;Alpha", "Alpha", &multi, false},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(held_as_sent(c.sent, c.held, c.field), c.same)
            << c.sent.dump() << " / " << c.held.dump() << " / " << (c.field ? c.field->field_type : "none");
}

std::vector<std::string> outcome_texts(const std::vector<LostRecord>& records) {
    std::vector<std::string> out;
    for (const LostRecord& r : records) {
        const char* word = r.outcome == LostOutcome::Made           ? "made"
                           : r.outcome == LostOutcome::NotMade      ? "not made"
                           : r.outcome == LostOutcome::ChangedSince ? "changed since"
                                                                    : "not confirmed";
        out.push_back(std::string(word) + (r.id ? " " + *r.id : "") +
                      (r.words.empty() ? "" : ": " + r.words));
    }
    return out;
}

TEST(UnconfirmedWritesTest, UpdatesAreReadBackByIdAndHoldEveryValueSentOrNot) {
    RecordingSoql org;
    org.records = {{{"attributes", {{"type", "Account"}}},
                    {"Id", "001000000000001AAA"},
                    {"Name", "New"},
                    {"Phone", nullptr},
                    {"AnnualRevenue", 10.5}},
                   {{"Id", "001000000000002AAA"}, {"Name", "Old"}, {"Phone", nullptr}}};
    const FieldForms fields = {{"annualrevenue", field("AnnualRevenue", "currency", 1)}};
    const std::vector<RecordJson> sent = {
        {{"Id", "001000000000001"}, {"Name", "New"}, {"Phone", ""}, {"AnnualRevenue", 10.45}},
        {{"Id", "001000000000002AAA"}, {"Name", "New"}},
        {{"Id", "001000000000009AAA"}, {"Name", "New"}}};
    // Asked while the requests may still run, only a record holding the values sent tells anything.
    auto soon = read_back_updates(org.runner(), "Account", fields, sent, {}, 2000, [] { return 1000; });
    ASSERT_TRUE(soon.ok()) << soon.error().message;
    EXPECT_EQ(outcome_texts(*soon),
              (std::vector<std::string>{"made 001000000000001AAA", "not confirmed", "not confirmed"}));
    // Once they cannot: back at the old value (or gone) is not made, a third value changed since; without
    // the old values, not made.
    const std::vector<std::optional<RecordJson>> before = {std::nullopt, RecordJson{{"Name", "Older"}},
                                                           RecordJson{{"Name", "Old"}}};
    auto late = read_back_updates(org.runner(), "Account", fields, sent, before, 2000, [] { return 2000; });
    ASSERT_TRUE(late.ok());
    EXPECT_EQ(outcome_texts(*late), (std::vector<std::string>{"made 001000000000001AAA",
                                                              "changed since 001000000000002AAA: changed in "
                                                              "Salesforce since (now Old)",
                                                              "not made"}));
    const std::vector<std::optional<RecordJson>> old = {std::nullopt, RecordJson{{"Name", "Old"}},
                                                        std::nullopt};
    EXPECT_EQ(outcome_texts(
                  *read_back_updates(org.runner(), "Account", fields, sent, old, 2000, [] { return 2000; })),
              (std::vector<std::string>{"made 001000000000001AAA", "not made", "not made"}));
    // The org's clock unknown: never not made.
    EXPECT_EQ(outcome_texts(*read_back_updates(org.runner(), "Account", fields, sent, old, std::nullopt,
                                               [] { return 2000; })),
              (std::vector<std::string>{"made 001000000000001AAA", "not confirmed", "not confirmed"}));
    org.asked.resize(1);
    EXPECT_EQ(org.asked,
              (std::vector<std::string>{"SELECT Id, AnnualRevenue, Name, Phone FROM Account WHERE Id IN "
                                        "('001000000000001', '001000000000002AAA', '001000000000009AAA')"}));

    // A hundred ids per query.
    RecordingSoql many;
    std::vector<RecordJson> lots(250, RecordJson{{"Id", "001X"}, {"Name", "N"}});
    ASSERT_TRUE(read_back_updates(many.runner(), "Account", {}, lots).ok());
    EXPECT_EQ(many.asked.size(), 3u);

    // What cannot go into a query, or a query that fails, is an error, never a guess.
    struct Bad {
        std::vector<RecordJson> sent;
        const char* code;
    };
    const Bad bad[] = {{{{{"Id", "001' OR Name != '"}, {"Name", "x"}}}, "VALIDATION_ERROR"},
                       {{{{"Id", "001A"}, {"Na me", "x"}}}, "VALIDATION_ERROR"}};
    for (const Bad& b : bad) {
        RecordingSoql none;
        auto refused = read_back_updates(none.runner(), "Account", {}, b.sent);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().code, b.code);
        EXPECT_TRUE(none.asked.empty());
    }
    RecordingSoql down;
    down.failure =
        make_app_error("API_ERROR", "SOQL failed (503 Service Unavailable): Salesforce is unavailable");
    auto failed = read_back_updates(down.runner(), "Account", {}, {{{"Id", "001A"}, {"Name", "x"}}});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), *down.failure);
}

// A record of the user's made at `at` (seconds after 2024-01-15T10:30:00Z).
RecordJson account(const char* id, const char* name, int at = 10) {
    return {
        {"Id", id}, {"Name", name}, {"CreatedDate", "2024-01-15T10:30:" + std::to_string(at) + ".000+0000"}};
}
RecordJson later(const char* id, const char* name) {
    return {{"Id", id}, {"Name", name}, {"CreatedDate", "2024-01-15T10:35:00.000+0000"}};
}

TEST(UnconfirmedWritesTest, LostCreatesAreProvenByTheUsersOwnRecordsInTheRequestsWindow) {
    // The request's life on the org's clock: 10:30:00 to 10:31:00; records up to ten minutes later count
    // as candidates; the org's clock is at 10:32 (requests may still run) or 10:45 (they cannot).
    const CreatedWindow window{"005000000000001AAA", 1705314600, 1705314660};
    const std::int64_t running = 1705314720, ended = 1705315500;
    const RecordJson initech = {{"Name", "Initech"}};
    const RecordJson globex = {{"Name", "Globex"}};
    struct Case {
        const char* what;
        std::vector<RecordJson> held;  // the user's records found, in creation order
        std::set<std::string> held_ids;
        std::vector<RecordJson> sent;
        std::int64_t org_now;
        std::vector<std::string> outcomes;
    };
    const std::string may = "not confirmed 001A: may already be in Salesforce as 001A";
    // clang-format off
    const std::vector<Case> cases = {
        {"an unbroken run as long as the request proves every record, equal ones included",
         {account("001A", "Other"), account("001B", "Initech"), account("001C", "Initech"),
          account("001D", "Globex"), account("001E", "Initech")},
         {}, {initech, initech, globex}, running, {"made 001B", "made 001C", "made 001D"}},
        {"the records another row already holds are no candidates: not made once requests end",
         {account("001A", "Initech")}, {"001A"}, {initech}, ended, {"not made"}},
        {"nothing found while the request may still run: not confirmed, never not made",
         {}, {}, {initech, globex}, running, {"not confirmed", "not confirmed"}},
        {"nothing found once it cannot: not made",
         {}, {}, {initech, globex}, ended, {"not made", "not made"}},
        {"one record of its own: made; two: not confirmed, the first named; a record left over keeps the "
         "third row from being told not made",
         {account("001A", "Globex"), account("001B", "Other"), account("001C", "Initech"),
          account("001D", "Initech")},
         {}, {globex, initech, {{"Name", "Hooli"}}}, ended,
         {"made 001A", "not confirmed 001C: may already be in Salesforce as 001C",
          "not confirmed 001B: may already be in Salesforce as 001B (Name differs)"}},
        {"two equal rows and two records, not in a run: neither is proven",
         {account("001A", "Initech"), account("001B", "Other"), account("001C", "Initech")},
         {}, {initech, initech}, ended, {may, may}},
        {"org automation changed a value: a candidate, not a record not made",
         {account("001A", "INITECH")}, {}, {initech}, ended,
         {"not confirmed 001A: may already be in Salesforce as 001A (Name differs)"}},
        {"made after the answer was given up: a candidate only",
         {later("001A", "Initech")}, {}, {initech}, ended,
         {"not confirmed 001A: may already be in Salesforce as 001A (made after the answer was given up)"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        RecordingSoql org;
        org.records = c.held;
        auto settled = settle_lost_creates(org.runner(), "Account", {}, c.sent, window, c.held_ids,
                                           [&] { return c.org_now; });
        ASSERT_TRUE(settled.ok()) << c.what << ": " << settled.error().message;
        EXPECT_EQ(outcome_texts(*settled), c.outcomes) << c.what;
        EXPECT_EQ(org.asked, (std::vector<std::string>{
                                 "SELECT Id, CreatedDate, Name FROM Account WHERE CreatedById = "
                                 "'005000000000001AAA' AND CreatedDate >= 2024-01-15T10:30:00Z AND "
                                 "CreatedDate <= 2024-01-15T10:41:00Z ORDER BY CreatedDate, Id"}))
            << c.what;
    }

    // A window not on the org's clock proves nothing either way.
    CreatedWindow guessed = window;
    guessed.on_org_clock = false;
    RecordingSoql found;
    found.records = {account("001A", "Initech")};
    EXPECT_EQ(outcome_texts(*settle_lost_creates(found.runner(), "Account", {}, {initech}, guessed, {},
                                                 [&] { return ended; })),
              (std::vector<std::string>{"not confirmed 001A: may already be in Salesforce as 001A"}));
    RecordingSoql empty;
    EXPECT_EQ(outcome_texts(*settle_lost_creates(empty.runner(), "Account", {}, {initech}, guessed, {},
                                                 [&] { return ended; })),
              (std::vector<std::string>{"not confirmed"}));

    RecordingSoql unused;
    EXPECT_EQ(settle_lost_creates(unused.runner(), "Account; DELETE", {}, {initech}, window, {}).error().code,
              "VALIDATION_ERROR");
    EXPECT_EQ(settle_lost_creates(unused.runner(), "Account", {}, {initech}, {"005' OR Id != '", 0, 1}, {})
                  .error()
                  .code,
              "VALIDATION_ERROR");
    EXPECT_TRUE(unused.asked.empty());
}

}  // namespace
}  // namespace quorvel
