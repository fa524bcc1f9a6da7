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

TEST(UnconfirmedWritesTest, ASentValueIsHeldWhenTheOrgSpellsTheSameValue) {
    struct Case {
        RecordJson sent;
        RecordJson held;
        bool same;
    };
    // clang-format off
    const Case cases[] = {
        {"Acme", "Acme", true},
        {"Acme", "acme", false},
        {"", nullptr, true},
        {nullptr, "", true},
        {nullptr, "x", false},
        {50, 50.0, true},
        {50, 51, false},
        {50, "50", false},
        {true, true, true},
        {true, false, false},
        {"2024-01-15T10:30:00Z", "2024-01-15T10:30:00.000+0000", true},
        {"2024-01-15T11:30:00+01:00", "2024-01-15T10:30:00.000+0000", true},
        {"2024-01-15T10:30:00Z", "2024-01-15T10:31:00.000+0000", false},
        {"2024-01-15", "2024-01-15", true},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(sent_value_held(c.sent, c.held), c.same) << c.sent.dump() << " / " << c.held.dump();
}

TEST(UnconfirmedWritesTest, UpdatesAreReadBackByIdAndHoldEveryValueSentOrNot) {
    RecordingSoql org;
    org.records = {{{"attributes", {{"type", "Account"}}},
                    {"Id", "001000000000001AAA"},
                    {"Name", "New"},
                    {"Phone", nullptr}},
                   {{"Id", "001000000000002AAA"}, {"Name", "Old"}, {"Phone", nullptr}}};
    const std::vector<RecordJson> sent = {{{"Id", "001000000000001"}, {"Name", "New"}, {"Phone", ""}},
                                          {{"Id", "001000000000002AAA"}, {"Name", "New"}},
                                          {{"Id", "001000000000009AAA"}, {"Name", "New"}}};
    auto written = read_back_updates(org.runner(), "Account", sent);
    ASSERT_TRUE(written.ok()) << written.error().message;
    EXPECT_EQ(*written, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(org.asked,
              (std::vector<std::string>{"SELECT Id, Name, Phone FROM Account WHERE Id IN "
                                        "('001000000000001', '001000000000002AAA', '001000000000009AAA')"}));

    // A hundred ids per query.
    RecordingSoql many;
    std::vector<RecordJson> lots(250, RecordJson{{"Id", "001X"}, {"Name", "N"}});
    ASSERT_TRUE(read_back_updates(many.runner(), "Account", lots).ok());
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
        auto refused = read_back_updates(none.runner(), "Account", b.sent);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().code, b.code);
        EXPECT_TRUE(none.asked.empty());
    }
    RecordingSoql down;
    down.failure =
        make_app_error("API_ERROR", "SOQL failed (503 Service Unavailable): Salesforce is unavailable");
    auto failed = read_back_updates(down.runner(), "Account", {{{"Id", "001A"}, {"Name", "x"}}});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), *down.failure);
}

TEST(UnconfirmedWritesTest, CreatesAreFoundByTheValuesSentEachRecordOnce) {
    RecordingSoql org;
    org.records = {{{"Id", "001A"}, {"Name", "Initech"}, {"NumberOfEmployees", 50.0}},
                   {{"Id", "001B"}, {"Name", "Initech"}, {"NumberOfEmployees", 50.0}},
                   {{"Id", "001C"}, {"Name", "Globex"}, {"NumberOfEmployees", 7.0}}};
    const RecordJson initech = {{"Name", "Initech"}, {"NumberOfEmployees", 50}};
    const std::vector<RecordJson> sent = {
        initech, initech, initech, {{"Name", "Globex"}, {"NumberOfEmployees", 8}}};
    auto found = find_created(org.runner(), "Account", sent, 1705314600);
    ASSERT_TRUE(found.ok()) << found.error().message;
    EXPECT_TRUE(found->complete);
    EXPECT_EQ(found->ids,
              (std::vector<std::optional<std::string>>{"001A", "001B", std::nullopt, std::nullopt}));
    EXPECT_EQ(org.asked,
              (std::vector<std::string>{"SELECT Id, Name, NumberOfEmployees FROM Account WHERE CreatedDate "
                                        ">= 2024-01-15T10:30:00Z ORDER BY CreatedDate LIMIT 2001"}));

    // More records created since then than one look takes: a create without a match may still be there.
    RecordingSoql busy;
    busy.records.assign(2001, RecordJson{{"Id", "001Z"}, {"Name", "Other"}});
    auto partial = find_created(busy.runner(), "Account", {initech}, 0);
    ASSERT_TRUE(partial.ok());
    EXPECT_FALSE(partial->complete);
    EXPECT_EQ(partial->ids[0], std::nullopt);

    RecordingSoql unused;
    auto unsafe = find_created(unused.runner(), "Account; DELETE", {initech}, 0);
    ASSERT_FALSE(unsafe.ok());
    EXPECT_EQ(unsafe.error().code, "VALIDATION_ERROR");
    EXPECT_TRUE(unused.asked.empty());
}

}  // namespace
}  // namespace quorvel
