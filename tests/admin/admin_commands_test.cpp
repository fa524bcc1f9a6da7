// The audit commands as the page calls them: defaults and refusals of their arguments, results handed
// back in either form, narration short cuts that never start the engine, and a narration on a tiny model.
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

// Exercises the stale-record and picklist audits, and the narrations of stale records, inactive
// owners and picklists, as calls with JSON arguments. No org is ever contacted: the audits are
// given an empty list or a name that is turned down, and the narrations work on results written
// out in the test. Most tests stay clear of the engine; the last two go through it, first with no
// model and then with tiny ones whose output is known in advance.
class AdminCommandsTest : public testing::AdminCommandFixture {};

// A missing window and a null one both mean 90 days, whereas 0 is kept as a real value and not
// taken for "unset". A name that is not a plain object name lands in skipped_objects instead of
// failing the audit, again without a connection.
TEST_F(AdminCommandsTest, TheStaleAuditTakesItsWindowAndListAsGiven) {
    // An empty list asks nothing of the org, so no connection is needed.
    // clang-format off
    const std::pair<std::string, std::string> cases[] = {
        {R"({"connectionId":"none","objects":[]})", R"({"inactive_days":90,"total_flags":0,"categories":[],"owners":[],"skipped_objects":[]})"},
        {R"({"connectionId":"none","objects":[],"inactiveDays":null})", R"({"inactive_days":90,"total_flags":0,"categories":[],"owners":[],"skipped_objects":[]})"},
        {R"({"connectionId":"none","objects":[],"inactiveDays":0})", R"({"inactive_days":0,"total_flags":0,"categories":[],"owners":[],"skipped_objects":[]})"},
        {R"({"connectionId":"none","objects":["Account WHERE Name != null"],"inactiveDays":30})", R"({"inactive_days":30,"total_flags":0,"categories":[],"owners":[],"skipped_objects":["Account WHERE Name != null"]})"},
    };
    // clang-format on
    for (const auto& [args, expected] : cases) {
        auto result = runner_->call("analyse_stale_records", parsed(args));
        ASSERT_TRUE(result.ok()) << args << ": " << result.error().message;
        EXPECT_EQ(result->dump(), expected);
    }
    // Refused are a missing connection, a negative or fractional window, 4294967296, which is one
    // more than an unsigned 32-bit integer holds, and a plain string where a list is due.
    for (const char* bad : {R"({"objects":[]})", R"({"connectionId":"none","inactiveDays":-1})",
                            R"({"connectionId":"none","inactiveDays":1.5})",
                            R"({"connectionId":"none","inactiveDays":4294967296})",
                            R"({"connectionId":"none","objects":"Account"})"}) {
        // run is used rather than call because its outcome tells whether the arguments were
        // decoded, which sets a refusal apart from a command that ran and failed.
        EXPECT_FALSE(runner_->run("analyse_stale_records", parsed(bad)).decoded) << bad;
    }
}

// Unlike the stale audit, which skips such a name and carries on, this audit covers a single
// object and so fails as a whole. The connection does not exist either, yet the error reported is
// the one about the name.
TEST_F(AdminCommandsTest, APicklistAuditOfANameThatIsNotAnApiNameIsRefused) {
    auto result = runner_->call("analyse_picklist_hygiene",
                                Json{{"connectionId", "none"}, {"objectName", "Account WHERE Id != null"}});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, "VALIDATION_ERROR");
}

// The totals decide, not the other fields: one stale result still lists an owner with a record,
// and one owner result counts three inactive users, but with a total of 0 both get the fixed
// sentence. The window and the field count are put into the text from the result, hence "60 days"
// and "90 days".
TEST_F(AdminCommandsTest, NarrationsWithNothingToSayNeverStartTheEngine) {
    // clang-format off
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"narrate_stale_records", R"({"result":[60,0,[],[],[]]})", "Nothing looks stale: no overdue opportunities, and no records untouched in 60 days."},
        {"narrate_stale_records", R"({"result":{"inactive_days":90,"total_flags":0,"categories":[],"owners":[{"owner_id":"a","owner_name":"b","record_count":1}],"skipped_objects":["Lead"]}})", "Nothing looks stale: no overdue opportunities, and no records untouched in 90 days."},
        {"narrate_inactive_owners", R"({"result":{"inactive_user_count":3,"total_records":0,"groups":[],"skipped_objects":[]}})", "No records are owned by deactivated users - nothing to reassign."},
        {"narrate_inactive_owners", R"({"result":[0,0,[],[]]})", "No records are owned by deactivated users - nothing to reassign."},
        {"narrate_picklist_hygiene", R"({"result":{"object_name":"Lead","fields_checked":1,"fields":[]}})", "The 1 picklist fields on Lead look clean: no invalid values in the data and no dead options."},
    };
    // clang-format on
    expect_answers_without_engine(cases);
}

// Among the misfits are a field given twice, a stale result with four array values instead of
// five, a call with no result, a group holding nothing but its object name, and a negative field
// count.
TEST_F(AdminCommandsTest, AResultThatDoesNotFitRejectsTheNarrationCall) {
    // clang-format off
    const std::pair<std::string, std::string> cases[] = {
        {"narrate_stale_records", R"({"result":{"inactive_days":90,"inactive_days":90,"total_flags":0,"categories":[],"owners":[],"skipped_objects":[]}})"},
        {"narrate_stale_records", R"({"result":[90,0,[],[]]})"},
        {"narrate_stale_records", R"({})"},
        {"narrate_inactive_owners", R"({"result":{"inactive_user_count":3,"total_records":0,"groups":[{"object_name":"A"}],"skipped_objects":[]}})"},
        {"narrate_picklist_hygiene", R"({"result":["Lead",1,[]]})"},
        {"narrate_picklist_hygiene", R"({"result":{"object_name":"Lead","fields_checked":-1,"fields":[]}})"},
    };
    // clang-format on
    expect_refused_before_running(cases);
}

// Shared by the two tests that need the engine. The total of 2 is what carries it past the short
// cut, so it must stay above zero; the null amount is accepted as part of a valid category.
const char* const kFlaggedStale =
    R"({"result":{"inactive_days":90,"total_flags":2,"categories":[{"object_name":"Account","kind":"no_activity",)"
    R"("record_count":2,"total_amount":null,"samples":[]}],"owners":[],"skipped_objects":[]}})";

TEST_F(AdminCommandsTest, ANarrationWithoutALoadedModelFailsWithTheGenerationError) {
    // The engine is reached but has nothing to generate with. That is reported as an error,
    // whereas a model that runs and says nothing gets the stock sentence, as the next test shows.
    auto reply = runner_->call("narrate_stale_records", parsed(kFlaggedStale));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().code, "INFERENCE_ERROR");
    EXPECT_EQ(reply.error().message, "no model loaded");
}

TEST_F(AdminCommandsTest, ATinyModelNarratesOrFallsBackWhenItSaysNothing) {
    // The engine is started on the same state the runner manages, so the commands called below
    // find the models loaded here.
    auto engine = get_or_init_ai_engine(*state_);
    ASSERT_TRUE(engine.ok()) << engine.error().message;
    // Must run before each narration that is to use the new model, since a call is answered by
    // whichever chat model was put in last. The ASSERTs inside return from the lambda only, so the
    // test goes on after a failed load.
    auto load = [&](const testing::TinyGguf& options, const std::string& name) {
        const auto file = dir_.path() / (name + ".gguf");
        ASSERT_TRUE(testing::write_tiny_gguf(file, options));
        auto model = llama::load_llama_model_file(file.string(), llama::cpu_model_params());
        ASSERT_TRUE(model.ok()) << model.error().message;
        ASSERT_TRUE((*engine)->replace_chat_model({"tiny", std::move(model).value(), 4096}).ok());
    };
    testing::TinyGguf says_x;  // "x", then the end
    // Any token but "x" is followed by "x", and "x" by the end token, so generation stops after
    // one letter and the reply can be compared exactly.
    says_x.next = {{'x', testing::kTinyEos}};
    says_x.next_default = 'x';
    load(says_x, "says-x");
    auto reply = runner_->call("narrate_stale_records", parsed(kFlaggedStale));
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(*reply, Json("x"));

    testing::TinyGguf silent;  // the end straight away
    silent.next_default = testing::kTinyEos;
    // Both the default and the end token's own entry lead to the end, which makes the generated
    // text empty.
    silent.next = {{testing::kTinyEos, testing::kTinyEos}};
    load(silent, "silent");
    // A different narration is used here, so the fallback is checked for picklists while the
    // spoken reply was checked for stale records. The invalid value "old" gives the model
    // something to talk about and keeps the call off the short cut.
    auto fallback = runner_->call(
        "narrate_picklist_hygiene",
        parsed(
            R"({"result":{"object_name":"Lead","fields_checked":1,"fields":[{"field_name":"Status",)"
            R"("field_label":"Status","restricted":false,"invalid_values":[{"value":"old","count":2}],"unused_values":[]}]}})"));
    ASSERT_TRUE(fallback.ok()) << fallback.error().message;
    // The sentence is fixed advice: it mentions unused options although this result has none.
    EXPECT_EQ(*fallback,
              Json("Start by cleaning up the invalid values, then retire the picklist options nobody uses."));
    // Gives up the local hold first, so that the reset in the fixture's TearDown is the one that
    // lets the engine go.
    engine->reset();
}

}  // namespace
}  // namespace quorvel
