// Prospecting drafts with the hashing embedder and the scripted generator: the prompt byte for byte,
// the search text, citations and snippets, and the failures that never run the model.
#include "knowledge/prospecting.h"
#include "knowledge_fixture.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using testing::HashingEmbedder;
using testing::KnowledgeDb;
using testing::ScriptedGenerator;

struct DraftHarness {
    KnowledgeDb kb;
    std::shared_ptr<HashingEmbedder> embedder = std::make_shared<HashingEmbedder>();
    std::shared_ptr<ScriptedGenerator> generator = std::make_shared<ScriptedGenerator>();
    ProspectingEnv env;
    DraftHarness() {
        env.ensure_model = [] { return ok_status(); };
        env.embedder = [this]() -> Result<TextEmbedder> { return testing::hashing_embedder(embedder); };
        env.generator = [this]() -> Result<TextGenerator> { return testing::scripted_generator(generator); };
    }
};

std::vector<ConversationTurn> turns(int n) {
    std::vector<ConversationTurn> out;
    for (int i = 1; i <= n; ++i)
        out.push_back({i % 2 ? "user" : "assistant", "turn " + std::to_string(i)});
    return out;
}

TEST(ProspectingTest, WithoutContextThePromptHasNoConversationBlock) {
    DraftHarness h;
    h.kb.store("S", "assistant", {"Acme Cloud costs ten dollars a seat."});
    h.generator->replies.push_back(std::string("Hi Dana, ..."));
    auto draft = write_prospecting(h.kb.db(), h.env, "Email Dana about pricing", {}, false);
    ASSERT_TRUE(draft.ok()) << draft.error().message;
    ASSERT_EQ(h.generator->calls.size(), 1u);
    EXPECT_EQ(
        h.generator->calls[0].prompt,
        "You are helping a salesperson with outreach, using ONLY their own product/brand material below.\n\n"
        "Task: Email Dana about pricing\n\n"
        "Ground every claim in the material, but do NOT include citation markers, footnotes, reference "
        "numbers or a sources list - the result is pasted straight into an email. Use the conversation "
        "only to resolve who and what this is about - do not invent facts. Keep it concise and ready to "
        "send.\n\n"
        "Material:\n[1] (name of S): Acme Cloud costs ten dollars a seat.\n\n\nDraft:");
    EXPECT_EQ(h.generator->calls[0].temperature, 0.5f);
    EXPECT_EQ(h.generator->calls[0].max_tokens, 800u);
    EXPECT_EQ(h.embedder->texts, (std::vector<std::string>{"Email Dana about pricing"}));
    EXPECT_EQ(prospecting_draft_to_json(*draft).dump(),
              R"({"content":"Hi Dana, ...","citations":[{"source_id":"S","source_name":"name of S",)"
              R"("snippet":"Acme Cloud costs ten dollars a seat."}]})");
}

TEST(ProspectingTest, TenTurnsFeedFourToTheSearchAndSixToThePrompt) {
    DraftHarness h;
    h.kb.store("S", "assistant", {"one", "two"});
    std::vector<ConversationTurn> context = turns(10);
    context[7].role = "Assistant";  // only the exact lower-case role is the system's
    auto draft = write_prospecting(h.kb.db(), h.env, "Follow up", context, true);
    ASSERT_TRUE(draft.ok()) << draft.error().message;
    EXPECT_EQ(h.embedder->texts, (std::vector<std::string>{"Follow up\nturn 10 turn 9 turn 8 turn 7"}));
    const std::string& prompt = h.generator->calls.at(0).prompt;
    const std::string expected_head =
        "You are helping a salesperson with outreach, using ONLY their own product/brand material below.\n\n"
        "Conversation so far (for context - who/what this is about):\n"
        "Salesperson: turn 5\nAssistant: turn 6\nSalesperson: turn 7\nSalesperson: turn 8\nSalesperson: turn "
        "9\n"
        "Assistant: turn 10\n\n"
        "Task: Follow up\n\n"
        "Ground every claim in the material and cite sources inline like [1], [2]. Use the conversation only "
        "to "
        "resolve who and what this is about";
    EXPECT_EQ(prompt.substr(0, expected_head.size()), expected_head);
    EXPECT_NE(prompt.find("\n\n[2] (name of S): "), std::string::npos);
    ASSERT_EQ(draft->citations.size(), 2u);
    EXPECT_EQ(draft->citations[0].source_id, draft->citations[1].source_id);
}

TEST(ProspectingTest, SnippetsStopAt200CodePoints) {
    const std::string exact(200, 'e');
    std::string wide;
    for (int i = 0; i < 201; ++i)
        wide += "\xC3\xA9";  // é
    EXPECT_EQ(citation_snippet(exact), exact);
    EXPECT_EQ(citation_snippet(wide), wide.substr(0, 400) + "\xE2\x80\xA6");
    EXPECT_EQ(citation_snippet(""), "");
}

TEST(ProspectingTest, AnEmptyAssistantScopeNeverRunsTheModel) {
    DraftHarness h;
    h.kb.store("C", "coach", {"playbook material"});
    // Making the embedding model ready may download it, so an empty scope must not ask for it.
    int ensured = 0;
    h.env.ensure_model = [&ensured] {
        ++ensured;
        return ok_status();
    };
    auto draft = write_prospecting(h.kb.db(), h.env, "playbook material", {}, false);
    EXPECT_EQ(draft.error(), make_app_error(codes::kValidation,
                                            "no source material yet - add some in Source Material first"));
    EXPECT_TRUE(h.generator->calls.empty());
    EXPECT_EQ(ensured, 0);
}

TEST(ProspectingTest, ModelFailuresPassThroughUnchanged) {
    DraftHarness h;
    h.kb.store("T", "assistant", {"named chunk"});
    h.generator->replies.push_back(make_app_error(codes::kInference, "no model loaded"));
    auto failed = write_prospecting(h.kb.db(), h.env, "named chunk", {}, false);
    EXPECT_EQ(failed.error(), make_app_error(codes::kInference, "no model loaded"));
    h.env.ensure_model = [] { return Status(make_app_error(codes::kIo, "app data dir unavailable: none")); };
    auto no_model = write_prospecting(h.kb.db(), h.env, "named chunk", {}, false);
    EXPECT_EQ(no_model.error().message, "app data dir unavailable: none");
}

TEST(ProspectingTest, TurnsReadAsObjectsOrPairs) {
    ConversationTurn turn;
    EXPECT_EQ(read_conversation_turn(nlohmann::ordered_json::parse(R"({"role":"user","content":"hi","x":1})"),
                                     turn),
              std::nullopt);
    EXPECT_EQ(turn.content, "hi");
    EXPECT_EQ(read_conversation_turn(nlohmann::ordered_json::parse(R"(["assistant","yo"])"), turn),
              std::nullopt);
    EXPECT_EQ(turn.role, "assistant");
    EXPECT_TRUE(
        read_conversation_turn(nlohmann::ordered_json::parse(R"({"role":"user"})"), turn).has_value());
}

}  // namespace
}  // namespace quorvel
