// Which records an enrichment considers: the SOQL texts, the mapping of query records to candidates, the
// API-name check, and the count against a fake org and the demo org.
#include "enrichment/candidates.h"
#include "query/query_test_db.h"
#include "support/fake_org_connection.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// The mode is compared exactly. "blanks" adds the condition that the target field is empty, and
// anything else, "Blanks" with a capital included, selects every record with a URL.
TEST(EnrichmentCandidatesTest, QueriesFollowTheMode) {
    struct Case {
        std::string mode, count, candidates;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"blanks", "SELECT COUNT() FROM Account WHERE Website != null AND Industry = null",
                   "SELECT Id, Name, Website, Industry FROM Account WHERE Website != null AND Industry = null LIMIT 5000"},
        {"all",    "SELECT COUNT() FROM Account WHERE Website != null",
                   "SELECT Id, Name, Website, Industry FROM Account WHERE Website != null LIMIT 5000"},
        {"Blanks", "SELECT COUNT() FROM Account WHERE Website != null",
                   "SELECT Id, Name, Website, Industry FROM Account WHERE Website != null LIMIT 5000"},
    };
    // clang-format on
    for (const Case& c : cases) {
        EnrichmentScope scope{"c1", "Account", "Website", "Industry", c.mode};
        // The count has no limit while the candidate query stops at 5000, so the number shown can
        // be larger than the number of records fetched.
        EXPECT_EQ(enrichment_count_soql(scope), c.count);
        EXPECT_EQ(enrichment_candidate_soql(scope), c.candidates);
    }
}

// Odd records must not stop the mapping. Values that are not an object are dropped, and a field
// that is missing, null or not text falls back to a default.
TEST(EnrichmentCandidatesTest, RecordsMapToCandidatesSkippingNonObjects) {
    const std::vector<RecordJson> records = {
        {{"Id", "001A"}, {"Name", "Acme"}, {"Website", "acme.test"}, {"Industry", "Retail"}},
        RecordJson("not a record"),
        {{"Id", "001B"}, {"Name", nullptr}, {"Website", nullptr}, {"Industry", nullptr}},
        {{"Id", 7}, {"Name", ""}, {"Industry", 3}},
        RecordJson::array(),
        {{"Name", "Dotted"}, {"Owner", {{"Website", "x"}}}},
    };
    auto candidates = enrichment_candidates(records, "Website", "Industry");
    // Six records go in, and the string and the array are dropped. Positions shift as a result:
    // candidates[1] is the third record and candidates[3] the sixth.
    ASSERT_EQ(candidates.size(), 4u);
    EXPECT_EQ(candidates[0].id, "001A");
    EXPECT_EQ(candidates[0].url, "acme.test");
    EXPECT_EQ(candidates[0].current_value, "Retail");
    // Only a null name gets the placeholder; the empty name of the next candidate stays empty.
    EXPECT_EQ(candidates[1].name, "(unnamed)");
    EXPECT_EQ(candidates[1].url, "");
    EXPECT_FALSE(candidates[1].current_value);
    // A numeric Id is not converted to text but becomes empty, and the numeric Industry counts as
    // no current value.
    EXPECT_EQ(candidates[2].id, "");
    EXPECT_EQ(candidates[2].name, "");
    EXPECT_FALSE(candidates[2].current_value);
    // A dotted path finds nothing at the top level.
    EXPECT_EQ(enrichment_candidates(records, "Owner.Website", "Industry")[3].url, "");
}

// The names go into the SOQL text as they are, so anything beyond a plain API name could change
// the query. Each of the three names is tried with an added condition, and the object name also
// empty.
TEST(EnrichmentCandidatesTest, NamesMustBeApiNamesBeforeAnyQuery) {
    testing::QueryTestDb t;
    testing::FakeSalesforceOrg org;
    SalesforceEnv env = testing::connect_fake_org(org, t.db(), "c1");
    // clang-format off
    const std::vector<EnrichmentScope> refused = {
        {"c1", "Account WHERE Id != null", "Website", "Industry", "all"},
        {"c1", "Account", "Website != null OR Name", "Industry", "all"},
        {"c1", "Account", "Website", "Industry = null OR Id", "blanks"},
        {"c1", "", "Website", "Industry", "all"},
    };
    // clang-format on
    for (const EnrichmentScope& scope : refused) {
        auto count = count_enrichment_candidates(env, t.db(), scope);
        ASSERT_FALSE(count.ok());
        EXPECT_EQ(count.error().code, "VALIDATION_ERROR");
    }
    // Nothing reached the query address, so the check comes before any request and not from the
    // org's answer.
    EXPECT_EQ(org.count("GET", "/services/data/v62.0/query"), 0u);
}

TEST(EnrichmentCandidatesTest, TheCountIsTheQuerysTotalSize) {
    testing::QueryTestDb t;
    testing::FakeSalesforceOrg org;
    SalesforceEnv env = testing::connect_fake_org(org, t.db(), "c1");
    // The page carries no records, so 12345 can come only from totalSize and not from counting
    // rows.
    org.set_query_pages({R"({"totalSize": 12345, "done": true, "records": []})"});
    auto count = count_enrichment_candidates(env, t.db(), {"c1", "Account", "Website", "Industry", "blanks"});
    ASSERT_TRUE(count.ok()) << count.error().message;
    EXPECT_EQ(*count, 12345u);
    // One request is enough: no records are fetched and no further page is asked for.
    ASSERT_EQ(org.requests().size(), 1u);
    EXPECT_EQ(org.requests()[0].params.at("q"),
              "SELECT COUNT() FROM Account WHERE Website != null AND Industry = null");
}

TEST(EnrichmentCandidatesTest, TheDemoOrgCountsAccountsWithAWebsite) {
    testing::QueryTestDb t;
    t.add_connection("demo");
    // There is no fake org here, only a connection with the id "demo" and the default environment.
    // The check asks for more than zero, so it does not depend on how many accounts the demo data
    // holds.
    auto all = count_enrichment_candidates(default_salesforce_env(), t.db(),
                                           {"demo", "Account", "Website", "Industry", "all"});
    ASSERT_TRUE(all.ok()) << all.error().message;
    EXPECT_GT(*all, 0u);
}

}  // namespace
}  // namespace quorvel
