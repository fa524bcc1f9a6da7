// Stored enrichment results: the two listings and their order, reject, and apply against a fake org with
// per-record rejections, a failing later chunk and ids of another triple.
#include "enrichment/proposals.h"
#include "query/query_test_db.h"
#include "salesforce/records_json.h"
#include "support/fake_org_connection.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

class ProposalsTest : public ::testing::Test {
  protected:
    void SetUp() override { env = testing::connect_fake_org(org, t.db(), "c1"); }

    void add(const std::string& id, const std::string& name, const std::string& outcome,
             const std::string& status = "pending", const std::string& target = "Industry",
             const std::string& object = "Account") {
        EnrichmentRow row;
        row.id = id;
        row.connection_id = "c1";
        row.object_name = object;
        row.target_field = target;
        row.record_id = "001" + id;
        row.record_name = name;
        if (outcome == "proposed") {
            row.proposed_value = "Retail";
            row.snippet = "shops";
        }
        row.source_url = "https://" + id + ".test";
        row.outcome = outcome;
        row.created_at = 1700000000;
        auto guard = lock_db(t.db());
        ASSERT_TRUE(store_enrichment_row(*guard, row).ok());
        if (status != "pending") {
            ASSERT_TRUE(
                db_execute(*guard, "UPDATE enrichment_proposals SET status=?2 WHERE id=?1", {id, status})
                    .ok());
        }
    }

    std::string status_of(const std::string& id) {
        auto guard = lock_db(t.db());
        std::string status;
        EXPECT_TRUE(
            db_query(*guard, "SELECT status FROM enrichment_proposals WHERE id=?1", {id}, [&](Statement& s) {
                status = s.column_text(0);
            }).ok());
        return status;
    }

    std::vector<std::string> names(const Result<std::vector<EnrichmentProposal>>& rows) {
        EXPECT_TRUE(rows.ok());
        std::vector<std::string> out;
        for (const auto& row : *rows)
            out.push_back(row.outcome + ":" + row.record_name);
        return out;
    }

    Result<EnrichmentApply> apply(const std::vector<std::string>& ids,
                                  const std::string& target = "Industry") {
        return apply_enrichment(env, t.db(), "c1", "Account", target, ids);
    }

    testing::QueryTestDb t;
    testing::FakeSalesforceOrg org;
    SalesforceEnv env;
};

TEST_F(ProposalsTest, ListingsAreOrderedAndPendingOnlyListsPendingProposals) {
    add("a", "beta", "proposed");
    add("b", "Alpha", "proposed");
    add("c", "Carol", "proposed", "rejected");
    add("d", "Dan", "proposed", "applied");
    add("e", "Eve", "unreadable");
    add("f", "Fay", "parked");
    add("g", "Gus", "unknown");
    add("h", "Hal", "unchanged");
    add("i", "Ivy", "proposed", "pending", "Rating");
    auto guard = lock_db(t.db());
    EXPECT_EQ(names(list_enrichment_proposals(*guard, "c1", "Account", "Industry")),
              (std::vector<std::string>{"proposed:Alpha", "proposed:beta"}));
    EXPECT_EQ(names(list_enrichment_results(*guard, "c1", "Account", "Industry")),
              (std::vector<std::string>{"parked:Fay", "proposed:Alpha", "proposed:Carol", "proposed:Dan",
                                        "proposed:beta", "unchanged:Hal", "unknown:Gus", "unreadable:Eve"}));
    auto rows = list_enrichment_proposals(*guard, "c1", "Account", "Industry");
    EXPECT_EQ(
        enrichment_proposal_to_json((*rows)[0]).dump(),
        R"({"id":"b","record_id":"001b","record_name":"Alpha","current_value":null,"proposed_value":"Retail",)"
        R"("source_url":"https://b.test","snippet":"shops","outcome":"proposed","created_at":1700000000})");
}

TEST_F(ProposalsTest, RejectChangesOnlyPendingRows) {
    add("a", "A", "proposed");
    add("b", "B", "proposed", "applied");
    add("c", "C", "unknown");
    {
        auto guard = lock_db(t.db());
        ASSERT_TRUE(reject_enrichment_proposals(*guard, {"a", "a", "b", "c", "nope"}).ok());
    }
    EXPECT_EQ(status_of("a"), "rejected");
    EXPECT_EQ(status_of("b"), "applied");
    EXPECT_EQ(status_of("c"), "rejected");
}

TEST_F(ProposalsTest, ApplyWritesPendingProposalsAndCountsRejections) {
    add("a", "A", "proposed");
    add("b", "B", "proposed");
    add("c", "C", "proposed");
    add("d", "D", "unknown");
    add("e", "E", "proposed", "rejected");
    org.reject_composite_records([](const nlohmann::json& record) -> std::optional<nlohmann::json> {
        if (record["Id"] == "001b")
            return nlohmann::json::array(
                {{{"statusCode", "INVALID"}, {"message", "bad value"}, {"fields", nlohmann::json::array()}}});
        return std::nullopt;
    });
    auto summary = apply({"a", "b", "c", "d", "e", "missing"});
    ASSERT_TRUE(summary.ok()) << summary.error().message;
    EXPECT_EQ(write_summary_to_json(*summary), R"({"succeeded":2,"failed":1,"errors":["bad value"]})");
    EXPECT_EQ(status_of("a"), "applied");
    EXPECT_EQ(status_of("b"), "pending");
    EXPECT_EQ(status_of("c"), "applied");
    auto sent = org.composite_records();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].dump(), R"({"Id":"001a","Industry":"Retail","attributes":{"type":"Account"}})");
}

TEST_F(ProposalsTest, SevenFailuresKeepFiveTextsAndAMissingErrorIsUnknown) {
    std::vector<std::string> ids;
    for (int i = 0; i < 7; ++i) {
        ids.push_back("p" + std::to_string(i));
        add(ids.back(), "N" + std::to_string(i), "proposed");
    }
    org.reject_composite_records([](const nlohmann::json& record) -> std::optional<nlohmann::json> {
        if (record["Id"] == "001p0") return nlohmann::json::array();
        return nlohmann::json::array(
            {{{"statusCode", "X"}, {"message", "refused " + record["Id"].get<std::string>()}}});
    });
    auto summary = apply(ids);
    ASSERT_TRUE(summary.ok());
    EXPECT_EQ(summary->succeeded, 0u);
    EXPECT_EQ(summary->failed, 7u);
    EXPECT_EQ(summary->errors, (std::vector<std::string>{"Unknown error", "refused 001p1", "refused 001p2",
                                                         "refused 001p3", "refused 001p4"}));
}

TEST_F(ProposalsTest, AFailingLaterChunkMarksWhatSalesforceTookAndSaysWhatWasNotWritten) {
    std::vector<std::string> ids;
    for (int i = 0; i < 203; ++i) {
        char id[8];
        std::snprintf(id, sizeof id, "p%03d", i);
        ids.push_back(id);
        add(id, id, "proposed");
    }
    org.script("PATCH", "/services/data/v62.0/composite/sobjects/", 2,
               {400, R"([{"message":"too many requests","errorCode":"REQUEST_LIMIT_EXCEEDED"}])"});
    auto applied = apply(ids);
    ASSERT_TRUE(applied.ok()) << applied.error().message;
    EXPECT_EQ(applied->succeeded, 200u);
    EXPECT_EQ(applied->failed, 0u);
    EXPECT_EQ(applied->not_written, 3u);
    ASSERT_TRUE(applied->stopped.has_value());
    EXPECT_EQ(applied->stopped->code, "API_ERROR");
    const auto json = enrichment_apply_to_json(*applied);
    EXPECT_EQ(json["not_written"], 3);
    EXPECT_EQ(json["stopped"]["code"], "API_ERROR");
    EXPECT_TRUE(json["stopped"]["message"].get<std::string>().starts_with("Composite update failed (400 "))
        << json.dump();
    EXPECT_EQ(t.count("SELECT COUNT(*) FROM enrichment_proposals WHERE status='applied'"), 200);
    EXPECT_EQ(status_of("p199"), "applied");
    EXPECT_EQ(status_of("p200"), "pending");

    // A write that fails before anything was taken is the command's failure, and nothing is marked.
    org.script("PATCH", "/services/data/v62.0/composite/sobjects/", 3,
               {400, R"([{"message":"too many requests","errorCode":"REQUEST_LIMIT_EXCEEDED"}])"});
    auto failed = apply({"p200", "p201"});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, "API_ERROR");
    EXPECT_EQ(status_of("p200"), "pending");
}

TEST_F(ProposalsTest, OnlyRowsOfTheCallsTripleAreWritten) {
    add("a", "A", "proposed");
    add("r", "R", "proposed", "pending", "Rating");
    add("l", "L", "proposed", "pending", "Industry", "Lead");
    auto summary = apply({"a", "r", "l"});
    ASSERT_TRUE(summary.ok());
    EXPECT_EQ(summary->succeeded, 1u);
    EXPECT_EQ(org.composite_records().size(), 1u);
    EXPECT_EQ(status_of("r"), "pending");
    EXPECT_EQ(status_of("l"), "pending");
    // Nothing to write: no request at all.
    EXPECT_EQ(enrichment_apply_to_json(*apply({})).dump(),
              R"({"succeeded":0,"failed":0,"errors":[],"not_written":0,"stopped":null})");
    EXPECT_EQ(write_summary_to_json(*apply({"r"})), R"({"succeeded":0,"failed":0,"errors":[]})");
    EXPECT_EQ(org.count("PATCH", "/services/data/v62.0/composite/sobjects/"), 1u);
    // A target that is not an API name is refused before anything else.
    auto refused = apply({"a"}, "Industry, OwnerId");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, "VALIDATION_ERROR");
}

}  // namespace
}  // namespace quorvel
