// The org-check commands as the page calls them: argument defaults and refusals, results handed back in
// either form, short cuts that never start the engine, and an unknown connection that fails the audit
// instead of reading as a clean org.
#include "inference/engine.h"
#include "support/command_runner.h"
#include "support/temp_dir.h"

#include "core/json_record.h"
#include "db/app_database.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

Json parsed(const std::string& text) {
    auto value = json_record::parse_json_text(text);
    EXPECT_TRUE(value.ok()) << text;
    return value.ok() ? *value : Json();
}

class AdminCheckCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto conn = open_app_database(dir_.path());
        ASSERT_TRUE(conn.ok()) << conn.error().message;
        runner_ = std::make_unique<testing::CommandRunner>(DbHandle(std::move(conn).value()));
        runner_->states().manage(state_);
    }

    testing::TempDir dir_;
    std::shared_ptr<AiState> state_ = std::make_shared<AiState>();
    std::unique_ptr<testing::CommandRunner> runner_;
};

TEST_F(AdminCheckCommandsTest, NarrationsWithNothingToSayAnswerInEitherFormWithoutTheEngine) {
    // clang-format off
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"narrate_data_quality", R"({"result":{"total_issues":0,"issues":[],"skipped_objects":["Lead"],"note":1}})", "No data-quality issues found in the objects checked: emails and contact details look clean."},
        {"narrate_data_quality", R"({"result":[0,[],[]]})", "No data-quality issues found in the objects checked: emails and contact details look clean."},
        {"narrate_referential_gaps", R"({"result":{"total_gaps":0,"gaps":[],"skipped_objects":[]}})", "No referential gaps found: accounts, contacts, and opportunities are linked up as expected in the objects checked."},
        {"narrate_referential_gaps", R"({"result":[0,[],["Opportunity"]]})", "No referential gaps found: accounts, contacts, and opportunities are linked up as expected in the objects checked."},
    };
    // clang-format on
    for (const auto& [command, args, text] : cases) {
        auto reply = runner_->call(command, parsed(args));
        ASSERT_TRUE(reply.ok()) << command << ": " << reply.error().message;
        EXPECT_EQ(*reply, Json(text));
    }
    EXPECT_EQ(peek_ai_engine(*state_), nullptr);
}

TEST_F(AdminCheckCommandsTest, AResultThatDoesNotFitRejectsTheCallBeforeItRuns) {
    // clang-format off
    const std::pair<std::string, std::string> cases[] = {
        {"narrate_data_quality", R"({"result":{"total_issues":1,"issues":[{"object_name":"Lead","kind":"k","label":"l","record_count":1}],"skipped_objects":[]}})"},
        {"narrate_data_quality", R"({"result":{"total_issues":0,"total_issues":0,"issues":[],"skipped_objects":[]}})"},
        {"narrate_data_quality", R"({})"},
        {"narrate_referential_gaps", R"({"result":[0,[]]})"},
        {"narrate_referential_gaps", R"({"result":{"total_gaps":"1","gaps":[],"skipped_objects":[]}})"},
        {"team_state_of_play", R"({"connectionId":"none","ownerIds":"005A"})"},
        {"list_org_users", R"({"connectionId":"none","activeOnly":"yes"})"},
        {"rep_open_opps", R"({"connectionId":"none"})"},
    };
    // clang-format on
    for (const auto& [command, args] : cases) {
        auto outcome = runner_->run(command, parsed(args));
        EXPECT_FALSE(outcome.decoded) << command << " " << args;
        EXPECT_NE(outcome.decode_failure.find("invalid args `"), std::string::npos) << outcome.decode_failure;
    }
    EXPECT_EQ(peek_ai_engine(*state_), nullptr);
}

TEST_F(AdminCheckCommandsTest, AFlaggedResultWithoutALoadedModelFailsWithTheGenerationError) {
    auto reply = runner_->call(
        "narrate_referential_gaps",
        parsed(R"({"result":[2,[["Contact","contact_no_account","Contacts with no account",2,[]]],[]]})"));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().code, "INFERENCE_ERROR");
    EXPECT_EQ(reply.error().message, "no model loaded");
}

TEST_F(AdminCheckCommandsTest, AnUnknownConnectionFailsTheAuditsAndAnEmptyTeamAsksNothing) {
    for (const char* command : {"analyse_data_quality", "analyse_referential_gaps", "list_org_users"}) {
        auto reply = runner_->call(command, Json{{"connectionId", "no-such-connection"}});
        EXPECT_FALSE(reply.ok()) << command << ": " << (reply.ok() ? reply->dump() : "");
    }
    auto team = runner_->call("team_state_of_play",
                              Json{{"connectionId", "no-such-connection"}, {"ownerIds", Json::array()}});
    ASSERT_TRUE(team.ok()) << team.error().message;
    EXPECT_EQ(team->dump(), "[]");
    EXPECT_FALSE(
        runner_
            ->call("team_state_of_play", Json{{"connectionId", "no-such-connection"}, {"ownerIds", {"005A"}}})
            .ok());
}

}  // namespace
}  // namespace quorvel
