// Prospecting drafts with the hashing embedder and the scripted generator: the prompt byte for byte,
// the search text, citations and snippets, the failures that never run the model, and a draft streamed
// to the page and stopped part way.
#include "knowledge/prospecting.h"
#include "knowledge_fixture.h"
#include "support/recording_sink.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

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
        env.model = [this]() -> Result<DraftModel> { return testing::scripted_draft_model(generator); };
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

std::vector<std::string> deltas(const testing::RecordingSink& sink, const std::string& name) {
    std::vector<std::string> out;
    for (const auto& [event, payload] : sink.events)
        if (event == name) {
            auto delta = nlohmann::json::parse(payload);
            EXPECT_EQ(delta["message_id"], "m1");
            EXPECT_EQ(delta["done"], false);
            out.push_back(delta["delta"]);
        }
    return out;
}

TEST(ProspectingTest, AStreamedDraftAnnouncesEachPieceThenItsContent) {
    DraftHarness h;
    h.kb.store("S", "assistant", {"Acme Cloud costs ten dollars a seat."});
    h.generator->clean_up = true;
    h.generator->streams.push_back({{" Hi Dana,", " ten dollars", " a seat.\n"}, std::nullopt});
    auto sink = std::make_shared<testing::RecordingSink>();
    auto draft =
        stream_prospecting(h.kb.db(), h.env, {sink, nullptr}, "draft 7/a", "m1", "Email Dana", {}, false);
    ASSERT_TRUE(draft.ok()) << draft.error().message;
    EXPECT_EQ(deltas(*sink, "chat:stream:draft_7_a"),
              (std::vector<std::string>{" Hi Dana,", " ten dollars", " a seat.\n"}));
    ASSERT_EQ(sink->events.size(), 4u);
    EXPECT_EQ(sink->events.back(),
              std::make_pair(std::string("chat:complete:draft_7_a"),
                             std::string(R"({"message_id":"m1","text":"Hi Dana, ten dollars a seat."})")));
    // The answer keeps its shape; only a stopped draft says so.
    EXPECT_EQ(prospecting_draft_to_json(*draft).dump(),
              R"({"content":"Hi Dana, ten dollars a seat.","citations":[{"source_id":"S",)"
              R"("source_name":"name of S","snippet":"Acme Cloud costs ten dollars a seat."}]})");

    // A failed generation announces no end; the pieces already sent stay sent.
    h.generator->streams.push_back({{"Hi"}, make_app_error(codes::kInference, "decode failed: -1")});
    sink->events.clear();
    auto failed = stream_prospecting(h.kb.db(), h.env, {sink, nullptr}, "c", "m1", "Email Dana", {}, false);
    EXPECT_EQ(failed.error().message, "decode failed: -1");
    EXPECT_EQ(deltas(*sink, "chat:stream:c"), std::vector<std::string>{"Hi"});
    EXPECT_EQ(sink->events.size(), 1u);
}

TEST(ProspectingTest, AStopEndsTheDraftWithWhatWasWrittenByThen) {
    DraftHarness h;
    h.kb.store("S", "assistant", {"Acme Cloud costs ten dollars a seat."});
    auto sink = std::make_shared<testing::RecordingSink>();

    // Stopped while the model writes: the pieces so far are the draft, and the end says so.
    h.generator->streams.push_back({{"Hi ", "Dana", ", more"}, std::nullopt, true});
    std::optional<Result<ProspectingDraft>> held;
    std::thread drafting([&] {
        held = stream_prospecting(h.kb.db(), h.env, {sink, nullptr}, "c", "m1", "Email", {}, false);
    });
    h.generator->wait_until_held();
    h.generator->cancel.store(true);  // as cancel_ai_generation does
    h.generator->release();
    drafting.join();
    ASSERT_TRUE(held.has_value());
    ASSERT_TRUE(held->ok()) << held->error().message;
    EXPECT_EQ((*held)->content, "Hi ");
    EXPECT_TRUE((*held)->stopped);
    EXPECT_EQ((*held)->citations.size(), 1u);
    EXPECT_EQ(deltas(*sink, "chat:stream:c"), std::vector<std::string>{"Hi "});
    EXPECT_EQ(nlohmann::json::parse(sink->events.back().second)["text"], "Hi ");
    EXPECT_EQ(nlohmann::json::parse(prospecting_draft_to_json(**held).dump())["stopped"], true);

    // Stopped while the material is searched: the model writes nothing at all.
    h.embedder = std::make_shared<HashingEmbedder>();
    h.env.embedder = [&]() -> Result<TextEmbedder> {
        return TextEmbedder([&](std::string_view text) {
            h.generator->cancel.store(true);
            return h.embedder->embed(text);
        });
    };
    h.generator->streams.push_back({{"never"}, std::nullopt});
    sink->events.clear();
    auto early = stream_prospecting(h.kb.db(), h.env, {sink, nullptr}, "c", "m1", "Email", {}, false);
    ASSERT_TRUE(early.ok()) << early.error().message;
    EXPECT_EQ(early->content, "");
    EXPECT_TRUE(early->stopped);
    EXPECT_TRUE(deltas(*sink, "chat:stream:c").empty());

    // A Stop left over from an earlier generation does not reach a draft that begins afterwards.
    h.env.embedder = [&]() -> Result<TextEmbedder> { return testing::hashing_embedder(h.embedder); };
    h.generator->streams.clear();
    h.generator->streams.push_back({{"Whole"}, std::nullopt});
    h.generator->cancel.store(true);
    auto later = write_prospecting(h.kb.db(), h.env, "Email", {}, false);
    ASSERT_TRUE(later.ok()) << later.error().message;
    EXPECT_EQ(later->content, "Whole");
    EXPECT_FALSE(later->stopped);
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
