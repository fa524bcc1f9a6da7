// The object audits and bulk fixes through their commands: on the demo org every one finds something and
// closing overdue deals as lost writes the previewed ids as one history run; refusals of bad names and
// unlisted ids; narration short cuts that never start the engine.
#include "admin_command_fixture.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::parsed;

class FixCommandsTest : public testing::AdminCommandFixture {
  protected:
    void SetUp() override {
        AdminCommandFixture::SetUp();
        ASSERT_TRUE(runner_->call("seed_demo_connection").ok());
    }
};

TEST_F(FixCommandsTest, EveryObjectAuditAndPreviewFindsSomethingOnTheDemoOrg) {
    auto duplicates = runner_->call("detect_duplicates", Json{{"connectionId", "demo"},
                                                              {"objectName", "Account"},
                                                              {"fieldName", "Industry"},
                                                              {"minCount", nullptr}});
    ASSERT_TRUE(duplicates.ok()) << duplicates.error().message;
    ASSERT_FALSE(duplicates->at("groups").empty()) << duplicates->dump();
    auto group =
        runner_->call("inspect_duplicate_group", Json{{"connectionId", "demo"},
                                                      {"objectName", "Account"},
                                                      {"fieldName", "Industry"},
                                                      {"value", duplicates->at("groups")[0].at("value")}});
    ASSERT_TRUE(group.ok()) << group.error().message;
    EXPECT_GE(group->at("records").size(), 2u) << group->dump();

    auto population =
        runner_->call("analyse_field_population", Json{{"connectionId", "demo"}, {"objectName", "Contact"}});
    ASSERT_TRUE(population.ok()) << population.error().message;
    EXPECT_GT(population->at("sample_size").get<std::uint64_t>(), 0u);

    auto ownership = runner_->call("analyse_record_ownership",
                                   Json{{"connectionId", "demo"}, {"objectName", "Opportunity"}});
    ASSERT_TRUE(ownership.ok()) << ownership.error().message;
    EXPECT_FALSE(ownership->at("owners").empty());

    auto stages = runner_->call("list_closed_lost_stages", Json{{"connectionId", "demo"}});
    ASSERT_TRUE(stages.ok()) << stages.error().message;
    EXPECT_FALSE(stages->empty()) << stages->dump();
}

TEST_F(FixCommandsTest, ClosingOverdueDealsWritesThePreviewAndAppearsInHistory) {
    auto preview = runner_->call("preview_stale_close", Json{{"connectionId", "demo"}, {"kind", "overdue"}});
    ASSERT_TRUE(preview.ok()) << preview.error().message;
    std::vector<std::string> ids;
    for (const Json& row : preview->at("records"))
        ids.push_back(row.at("id").get<std::string>());
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(preview->at("total").get<size_t>(), ids.size());

    Json unlisted = ids;
    unlisted.push_back("006NOTLISTED");
    auto refused = runner_->call("apply_field_update", Json{{"connectionId", "demo"},
                                                            {"objectName", "Opportunity"},
                                                            {"recordIds", unlisted},
                                                            {"fieldName", "StageName"},
                                                            {"value", "Closed Lost"}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, "VALIDATION_ERROR");

    auto summary = runner_->call("apply_field_update", Json{{"connectionId", "demo"},
                                                            {"objectName", "Opportunity"},
                                                            {"recordIds", ids},
                                                            {"fieldName", "StageName"},
                                                            {"value", "Closed Lost"}});
    ASSERT_TRUE(summary.ok()) << summary.error().message;
    EXPECT_EQ(summary->dump(),
              R"({"succeeded":)" + std::to_string(ids.size()) + R"(,"failed":0,"errors":[]})");

    auto history = runner_->call("list_sync_history", Json::object());
    ASSERT_TRUE(history.ok()) << history.error().message;
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ(history->at(0).at("status"), "success");
    EXPECT_EQ(history->at(0).at("records_modified").get<size_t>(), ids.size());
}

TEST_F(FixCommandsTest, NamesThatAreNotApiNamesAreRefusedBeforeAnyQuery) {
    // clang-format off
    const std::pair<const char*, const char*> cases[] = {
        {"preview_field_value_records", R"({"connectionId":"demo","objectName":"Account","fieldName":"Name = 'x' OR Name","value":"a"})"},
        {"preview_owner_reassignment", R"({"connectionId":"demo","objectName":"Account WHERE","fromOwnerId":"005"})"},
        {"apply_field_update", R"({"connectionId":"demo","objectName":"Opportunity","recordIds":["006"],"fieldName":"Stage Name","value":"x"})"},
        {"apply_owner_reassignment", R"({"connectionId":"demo","objectName":"Opportunity/x","recordIds":["006"],"newOwnerId":"005"})"},
        {"analyse_record_ownership", R"({"connectionId":"demo","objectName":""})"},
        {"preview_stale_close", R"({"connectionId":"demo","kind":"Overdue"})"},
    };
    // clang-format on
    for (const auto& [name, args] : cases) {
        auto result = runner_->call(name, parsed(args));
        ASSERT_FALSE(result.ok()) << name;
        EXPECT_EQ(result.error().code, "VALIDATION_ERROR") << name;
    }
    auto empty = runner_->call(
        "apply_owner_reassignment",
        parsed(R"({"connectionId":"demo","objectName":"Account","recordIds":[],"newOwnerId":"005"})"));
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->dump(), R"({"succeeded":0,"failed":0,"errors":[]})");
}

TEST_F(FixCommandsTest, ShortCutsNeverStartTheEngine) {
    // clang-format off
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"narrate_duplicate_merge", R"({"detail":{"value":"Acme","field_count":3,"records":[]}})", "Only one record shares this value now, so there's nothing to merge."},
        {"narrate_org_health", R"({"inactive":[0,0,[],[]],"stale":[90,0,[],[],[]],"quality":{"total_issues":0,"issues":[],"skipped_objects":[]},"gaps":{"total_gaps":0,"gaps":[],"skipped_objects":[]}})", "Your data looks healthy: no records are owned by deactivated users, nothing is overdue or gone stale, contact details look clean, and records are linked up as expected."},
    };
    // clang-format on
    for (const auto& [name, args, expected] : cases) {
        auto reply = runner_->call(name, parsed(args));
        ASSERT_TRUE(reply.ok()) << name << ": " << reply.error().message;
        EXPECT_EQ(reply->get<std::string>(), expected);
    }
    EXPECT_EQ(peek_ai_engine(*state_), nullptr);
    EXPECT_FALSE(
        runner_->run("narrate_duplicate_merge", parsed(R"({"detail":{"value":"a","records":[]}})")).decoded);
}

}  // namespace
}  // namespace quorvel
