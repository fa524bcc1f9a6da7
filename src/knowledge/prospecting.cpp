// The prospecting draft: search, prompt, one generation, citations.
#include "knowledge/prospecting.h"

#include "core/chat_stream.h"
#include "core/json_record.h"
#include "core/runtime.h"
#include "core/utf8.h"
#include "knowledge/knowledge_scope.h"
#include "knowledge/knowledge_store.h"

#include <algorithm>

namespace quorvel {

namespace {

namespace jr = json_record;

// The header's comments give this limit, the four search turns, the snippet length, the
// temperature and the token limit as plain numbers, so a change to one of them has to be made
// there too.
constexpr std::uint64_t kDraftChunks = 6;
constexpr size_t kSearchTurns = 4;
constexpr size_t kPromptTurns = 6;
constexpr size_t kSnippetCodePoints = 200;
constexpr float kDraftTemperature = 0.5f;
constexpr std::uint32_t kDraftMaxTokens = 800;

// Turns go in oldest first, the reverse of prospecting_search_text, so the model reads them as
// they were spoken. With no turns the result is empty and the prompt carries no heading for a
// conversation.
std::string conversation_block(const std::vector<ConversationTurn>& context) {
    if (context.empty()) return {};
    std::string out = "Conversation so far (for context - who/what this is about):\n";
    // With 8 turns this is 2, so turns 2 to 7 are written. The sizes are unsigned: without the
    // comparison, a conversation of fewer than six turns would wrap to a huge index and lose all
    // its turns.
    const size_t first = context.size() > kPromptTurns ? context.size() - kPromptTurns : 0;
    for (size_t i = first; i < context.size(); ++i) {
        out += context[i].role == "assistant" ? "Assistant" : "Salesperson";
        out += ": ";
        out += context[i].content;
        out += '\n';
    }
    out += '\n';
    return out;
}

}  // namespace

std::optional<std::string> read_conversation_turn(const nlohmann::ordered_json& value,
                                                  ConversationTurn& turn) {
    return jr::read_record(value, "ConversationTurn",
                           {{"role", jr::text(turn.role)}, {"content", jr::text(turn.content)}});
}

// An ordered object keeps its keys as they are inserted, so the order of these assignments is the
// order in the output. Starting from an explicit array makes a draft without citations give [] and
// not null.
nlohmann::ordered_json prospecting_draft_to_json(const ProspectingDraft& draft) {
    nlohmann::ordered_json citations = nlohmann::ordered_json::array();
    for (const Citation& c : draft.citations) {
        nlohmann::ordered_json one;
        one["source_id"] = c.source_id;
        one["source_name"] = c.source_name;
        one["snippet"] = c.snippet;
        citations.push_back(std::move(one));
    }
    nlohmann::ordered_json out;
    out["content"] = draft.content;
    out["citations"] = std::move(citations);
    // The key is left out, not written as false, for a draft that ran to its end.
    if (draft.stopped) out["stopped"] = true;
    return out;
}

std::string prospecting_search_text(const std::string& brief, const std::vector<ConversationTurn>& context) {
    if (context.empty()) return brief;
    std::string joined;
    const size_t stop = context.size() > kSearchTurns ? context.size() - kSearchTurns : 0;
    // The test compares before it decrements, so the body sees the last index first and stop last:
    // with 6 turns stop is 2 and i runs 5, 4, 3, 2. This form also keeps the unsigned index from
    // wrapping inside the body when stop is 0.
    for (size_t i = context.size(); i-- > stop;) {
        if (i + 1 != context.size()) joined += ' ';
        joined += context[i].content;
    }
    return brief + "\n" + joined;
}

// Counts code points, not bytes, by letting utf8_next move pos from one to the next, so the cut
// never falls inside a character that takes several bytes.
std::string citation_snippet(const std::string& text) {
    size_t pos = 0;
    size_t count = 0;
    while (pos < text.size() && count < kSnippetCodePoints) {
        (void)utf8_next(text, pos);
        ++count;
    }
    // The loop can end on both conditions at once: a text of exactly 200 code points has pos at
    // its end and is returned whole, without the ellipsis.
    if (pos >= text.size()) return text;
    return text.substr(0, pos) + "\xE2\x80\xA6";
}

// Hits are numbered from 1 in the order given, and write_prospecting builds the citations from the
// same vector, so a marker [2] in the draft means citations[1]. The numbers stand in the material
// even when cite is false; only the instruction then tells the model to leave them out.
std::string prospecting_prompt(const std::string& brief, const std::vector<ConversationTurn>& context,
                               bool cite, const std::vector<NamedHit>& hits) {
    std::string material;
    for (size_t i = 0; i < hits.size(); ++i)
        material +=
            "[" + std::to_string(i + 1) + "] (" + hits[i].source_name + "): " + hits[i].hit.text + "\n\n";
    const char* instruction =
        cite
            ? "Ground every claim in the material and cite sources inline like [1], [2]."
            : "Ground every claim in the material, but do NOT include citation markers, footnotes, reference "
              "numbers or a sources list - the result is pasted straight into an email.";
    std::string prompt =
        "You are helping a salesperson with outreach, using ONLY their own product/brand material below.\n\n";
    prompt += conversation_block(context);
    prompt += "Task: " + brief + "\n\n";
    prompt += instruction;
    prompt +=
        " Use the conversation only to resolve who and what this is about - do not invent facts. Keep it "
        "concise and ready to send.\n\n";
    prompt += "Material:\n" + material;
    prompt += "\nDraft:";
    return prompt;
}

Result<ProspectingDraft> write_prospecting(const DbHandle& db, const ProspectingEnv& env,
                                           const std::string& brief,
                                           const std::vector<ConversationTurn>& context, bool cite,
                                           const TextSink& on_text) {
    // Without any assistant material no search can find a hit, so say so before the embedding model is
    // made ready: on first use that means a download of minutes for an answer known at once.
    {
        QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
        QV_TRY_ASSIGN(auto sources, list_knowledge_sources(guard, kAssistantScope));
        // A source that exists but has no chunks yet counts as no material, since the search looks
        // at chunks.
        const bool any_chunk = std::any_of(sources.begin(), sources.end(),
                                           [](const KnowledgeSource& s) { return s.chunk_count > 0; });
        if (!any_chunk)
            return make_app_error(codes::kValidation,
                                  "no source material yet - add some in Source Material first");
    }
    // The Stop counts from here: making the model ready and searching can take a while too.
    QV_TRY_ASSIGN(DraftModel model, env.model());
    model.begin();
    QV_TRY_STATUS(env.ensure_model());
    // The task borrows the request, the model and on_text by reference, so it must not outlive
    // this call.
    return Runtime::instance().run_blocking<ProspectingDraft>(
        "prospecting", codes::kInference, [&]() -> Result<ProspectingDraft> {
            // Catches a Stop pressed while the model was made ready, before any embedding or
            // search is spent on it. It is a successful result, marked stopped, with neither text
            // nor citations.
            if (model.stopped()) return ProspectingDraft{{}, {}, true};
            QV_TRY_ASSIGN(TextEmbedder embed, env.embedder());
            // The query is embedded before the lock, so the model never holds up the database.
            QV_TRY_ASSIGN(auto query, embed(prospecting_search_text(brief, context)));
            std::vector<NamedHit> named;
            {
                QV_TRY_ASSIGN(DbGuard guard, lock_db(db));
                QV_TRY_ASSIGN(auto hits,
                              search_knowledge_chunks(guard, query, kDraftChunks, kAssistantScope));
                // The lock was released after the first check, so the material may have been
                // removed while the model was made ready or the query embedded.
                if (hits.empty())
                    return make_app_error(codes::kValidation,
                                          "no source material yet - add some in Source Material first");
                for (KnowledgeHit& hit : hits) {
                    // The name is looked up before the hit is moved away, because the lookup needs
                    // its source_id, and inside this block because it needs the lock. A name that
                    // cannot be read does not fail the draft.
                    std::string name = knowledge_source_name(guard, hit.source_id).value_or("Source");
                    named.push_back({std::move(hit), std::move(name)});
                }
            }
            // The block above has ended, so the database is unlocked for the whole generation.
            QV_TRY_ASSIGN(std::string content, model.write(prospecting_prompt(brief, context, cite, named),
                                                           kDraftTemperature, kDraftMaxTokens, on_text));
            // Read after the write returns, since only then is it known whether a Stop came during
            // the generation.
            ProspectingDraft draft{std::move(content), {}, model.stopped()};
            // Each chunk given to the model gets a citation, whether or not the draft refers to it
            // and whatever cite says.
            for (const NamedHit& n : named)
                draft.citations.push_back({n.hit.source_id, n.source_name, citation_snippet(n.hit.text)});
            return draft;
        });
}

Result<ProspectingDraft> stream_prospecting(const DbHandle& db, const ProspectingEnv& env,
                                            const AppHandle& app, std::string_view conversation_id,
                                            std::string message_id, const std::string& brief,
                                            const std::vector<ConversationTurn>& context, bool cite) {
    ChatStream stream(app, conversation_id, std::move(message_id));
    // The pieces are sent from inside the blocking task, and the completion only after it has
    // returned, so no piece can follow it. A failure leaves the function here; a stopped draft is
    // no failure and is completed with the text it has.
    QV_TRY_ASSIGN(ProspectingDraft draft,
                  write_prospecting(db, env, brief, context, cite,
                                    [&](std::string_view piece) { stream.piece(piece); }));
    stream.complete(draft.content);
    return draft;
}

}  // namespace quorvel
