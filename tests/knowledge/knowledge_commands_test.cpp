// The knowledge commands through the dispatcher: scope refusals before the database, malformed context
// turns refused before the body runs, listing JSON and deleting an unknown id.
#include "commands/families.h"
#include "inference/engine.h"
#include "knowledge_fixture.h"
#include "lib/dispatcher.h"
#include "support/waiting_reply.h"

#include <gtest/gtest.h>

#include <condition_variable>

namespace quorvel {
namespace {

// Sends commands by name with JSON arguments through the real dispatcher and compares the JSON
// that comes back, over a test database. SetUp registers the knowledge commands and places the
// database and the AI state in the registry, which has to happen before the first run. run() then
// turns a dispatched command into a plain call by waiting for its reply. The fixture's own
// database handle is the one the commands use, so rows stored directly show up in their answers.
class KnowledgeCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        register_knowledge_commands(registry_);
        app_.states = std::make_shared<StateRegistry>();
        app_.states->manage(std::make_shared<DbHandle>(kb_.db()));
        app_.states->manage(std::make_shared<AiState>());
    }
    // The reply and this function share the channel. The result pairs the success flag with the
    // JSON text of the value or the error.
    std::pair<bool, std::string> run(const std::string& name, const char* args) {
        auto channel = std::make_shared<testing::WaitingReply>();
        EXPECT_TRUE(
            dispatch_command(registry_, {name, Json::parse(args), std::make_shared<Reply>(channel), app_}));
        return channel->wait();
    }
    testing::KnowledgeDb kb_;
    CommandRegistry registry_;
    AppHandle app_;
};

TEST_F(KnowledgeCommandsTest, ListsPerScopeAndRefusesOtherScopes) {
    kb_.store("S", "coach", {"a playbook"}, 7);
    // The text is compared as a whole, so the order of the keys and the explicit null for a
    // missing location are part of what is checked.
    EXPECT_EQ(
        run("list_knowledge_sources", R"({"scope":"coach"})"),
        std::make_pair(true, std::string(R"([{"id":"S","name":"name of S","kind":"text","location":null,)"
                                         R"("chunk_count":1,"created_at":7,"scope":"coach"}])")));
    EXPECT_EQ(run("list_knowledge_sources", R"({"scope":"assistant"})"),
              std::make_pair(true, std::string("[]")));
    auto refused = run("add_knowledge_text", R"({"name":"n","text":"t","scope":"COACH"})");
    EXPECT_FALSE(refused.first);
    // The raw string needs the delimiter `x` because the message contains `)"`, which would
    // otherwise end it.
    EXPECT_EQ(refused.second,
              R"x({"code":"VALIDATION_ERROR","message":"unknown source material repo 'COACH' )x"
              R"x((expected 'assistant' or 'coach')"})x");
}

TEST_F(KnowledgeCommandsTest, DeletingAnUnknownIdAnswersNotFoundAndAMalformedTurnNeverRunsTheDraft) {
    EXPECT_EQ(run("delete_knowledge_source", R"({"sourceId":"none"})"),
              std::make_pair(false, std::string(R"({"code":"NOT_FOUND","message":"Source 'none' was not )"
                                                R"(found: it may have been deleted."})")));
    auto refused = run("write_prospecting", R"({"brief":"hi","context":[{"role":"user"}]})");
    EXPECT_FALSE(refused.first);
    EXPECT_NE(refused.second.find("missing field `content`"), std::string::npos) << refused.second;
}

}  // namespace
}  // namespace quorvel
