// The org-check commands as the page calls them: argument defaults and refusals, results handed back in
// either form, short cuts that never start the engine, and an unknown connection that fails the audit
// instead of reading as a clean org.
#include "admin_command_fixture.h"
#include "inference/engine.h"
#include "inference/llama_handles.h"
#include "support/command_runner.h"
#include "support/temp_dir.h"
#include "support/tiny_gguf.h"

#include "core/json_record.h"
#include "db/app_database.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::parsed;

// Runs the data-quality, referential-gap, user-list and team commands through the command runner
// and checks what the page would get back. The tests follow a call inwards: arguments that do not
// decode, results with nothing to report, a missing model or connection, and finally narration by
// a tiny model written to disk. The fixture gives each test its own database and model state, so
// an engine started in one test must be let go before the next.
class AdminCheckCommandsTest : public testing::AdminCommandFixture {};

// Each narration gets its result twice, as an object with named fields and as an array of the same
// values in order. Skipped objects and the unknown field "note" leave the answer unchanged; the
// zero total and empty list lead to the fixed sentence.
TEST_F(AdminCheckCommandsTest, NarrationsWithNothingToSayAnswerInEitherFormWithoutTheEngine) {
    // clang-format off
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"narrate_data_quality", R"({"result":{"total_issues":0,"issues":[],"skipped_objects":["Lead"],"note":1}})", "No data-quality issues found in the objects checked: emails and contact details look clean."},
        {"narrate_data_quality", R"({"result":[0,[],[]]})", "No data-quality issues found in the objects checked: emails and contact details look clean."},
        {"narrate_referential_gaps", R"({"result":{"total_gaps":0,"gaps":[],"skipped_objects":[]}})", "No referential gaps found: accounts, contacts, and opportunities are linked up as expected in the objects checked."},
        {"narrate_referential_gaps", R"({"result":[0,[],["Opportunity"]]})", "No referential gaps found: accounts, contacts, and opportunities are linked up as expected in the objects checked."},
    };
    // clang-format on
    expect_answers_without_engine(cases);
}

// In order, the cases have an issue without samples, a field given twice, no result at all, two
// array values where three are due, a total written as a string, a string for the list of owners,
// a string for a flag, and no owners.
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
    expect_refused_before_running(cases);
}

TEST_F(AdminCheckCommandsTest, AFlaggedResultWithoutALoadedModelFailsWithTheGenerationError) {
    // A total of 2 takes the call past the short cut to the engine, which has no model in a fresh
    // state. The inner array holds object, kind, label, count and samples.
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
    // With no owners to ask about, the unknown connection does not matter and the answer is an
    // empty list. The same call with one owner must fail, which shows that the empty list made the
    // difference.
    auto team = runner_->call("team_state_of_play",
                              Json{{"connectionId", "no-such-connection"}, {"ownerIds", Json::array()}});
    ASSERT_TRUE(team.ok()) << team.error().message;
    EXPECT_EQ(team->dump(), "[]");
    EXPECT_FALSE(
        runner_
            ->call("team_state_of_play", Json{{"connectionId", "no-such-connection"}, {"ownerIds", {"005A"}}})
            .ok());
}

TEST_F(AdminCheckCommandsTest, ATinyModelNarratesOrFallsBackWhenItSaysNothing) {
    auto engine = get_or_init_ai_engine(*state_);
    ASSERT_TRUE(engine.ok()) << engine.error().message;
    // Each model goes into a file of its own name, and replacing the chat model lets one engine
    // serve both halves of the test. A failed ASSERT in here leaves only the lambda: the test is
    // marked as failed but carries on.
    auto load = [&](const testing::TinyGguf& options, const std::string& name) {
        const auto file = dir_.path() / (name + ".gguf");
        ASSERT_TRUE(testing::write_tiny_gguf(file, options));
        auto model = llama::load_llama_model_file(file.string(), llama::cpu_model_params());
        ASSERT_TRUE(model.ok()) << model.error().message;
        ASSERT_TRUE((*engine)->replace_chat_model({"tiny", std::move(model).value(), 4096}).ok());
    };
    // One result comes in object form and the other as an array, both with a total above zero, so
    // that both forms are seen to reach the model.
    const char* const quality =
        R"({"result":{"total_issues":2,"issues":[{"object_name":"Lead","kind":"missing_email",)"
        R"("label":"Leads with no email","record_count":2,"samples":["L1"]}],"skipped_objects":[]}})";
    const char* const gaps =
        R"({"result":[1,[["Contact","contact_no_account","Contacts with no account",1,[]]],[]]})";

    testing::TinyGguf says_x;  // "x", then the end
    // `next` gives the token that follows a given one and `next_default` covers the rest. The
    // prompt leads to "x" and "x" to the end token, so the whole reply is one letter.
    says_x.next = {{'x', testing::kTinyEos}};
    says_x.next_default = 'x';
    load(says_x, "says-x");
    for (const auto& [command, args] :
         {std::pair{"narrate_data_quality", quality}, std::pair{"narrate_referential_gaps", gaps}}) {
        auto reply = runner_->call(command, parsed(args));
        ASSERT_TRUE(reply.ok()) << command << ": " << reply.error().message;
        EXPECT_EQ(*reply, Json("x")) << command;
    }

    testing::TinyGguf silent;  // the end straight away
    silent.next_default = testing::kTinyEos;
    // The end token is mapped to itself too, so no path through this model yields any text.
    silent.next = {{testing::kTinyEos, testing::kTinyEos}};
    load(silent, "silent");
    // An empty generation counts as success and is answered with a stock sentence. That sentence
    // is not drawn from the findings: it speaks of malformed emails, while the result passed in
    // lists only missing ones.
    auto quality_fallback = runner_->call("narrate_data_quality", parsed(quality));
    ASSERT_TRUE(quality_fallback.ok()) << quality_fallback.error().message;
    EXPECT_EQ(*quality_fallback, Json("Start with the records that have no way to be contacted at all, then "
                                      "fix the malformed emails."));
    auto gaps_fallback = runner_->call("narrate_referential_gaps", parsed(gaps));
    ASSERT_TRUE(gaps_fallback.ok()) << gaps_fallback.error().message;
    EXPECT_EQ(*gaps_fallback,
              Json("Start with the opportunities that have no contact roles, since a deal with no "
                   "known buyer is the biggest reporting blind spot."));
    // Drops the test's own hold on the engine; the fixture's TearDown then resets the one kept in
    // the state, which frees the back end for the next engine.
    engine->reset();
}

}  // namespace
}  // namespace quorvel
