// Outreach drafts grounded only in the 'assistant' material: the six chunks nearest to the request (and
// the last few turns of the conversation) go into one prompt, the local chat model writes once, and the
// draft comes back with one citation per chunk it was given, so the screen can show where claims come from.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "core/events.h"
#include "knowledge/knowledge_search.h"
#include "knowledge/model_calls.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// One earlier turn; only the role "assistant" (exactly) is the system's, any other the salesperson's.
struct ConversationTurn {
    std::string role;
    std::string content;
};

struct Citation {
    std::string source_id;
    std::string source_name;  // "Source" when the name cannot be read
    std::string snippet;      // the chunk, cut to 200 code points followed by "…"
};

struct ProspectingDraft {
    std::string content;
    std::vector<Citation> citations;
    bool stopped = false;  // a Stop ended it: `content` is what was written by then
};

// The reader of one turn, an object {role, content} or an array [role, content]; the refusal text or
// nothing.
std::optional<std::string> read_conversation_turn(const nlohmann::ordered_json& value,
                                                  ConversationTurn& turn);

// {content, citations: [{source_id, source_name, snippet}]}, then "stopped": true for a stopped draft.
nlohmann::ordered_json prospecting_draft_to_json(const ProspectingDraft& draft);

// The brief, then a line feed and the contents of the last four turns, newest first, joined by blanks.
std::string prospecting_search_text(const std::string& brief, const std::vector<ConversationTurn>& context);

// The chunk text when it has at most 200 code points, else its first 200 followed by "…".
std::string citation_snippet(const std::string& text);

// A hit with its source's name, as the prompt numbers them.
struct NamedHit {
    KnowledgeHit hit;
    std::string source_name;
};

std::string prospecting_prompt(const std::string& brief, const std::vector<ConversationTurn>& context,
                               bool cite, const std::vector<NamedHit>& hits);

struct ProspectingEnv {
    std::function<Status()> ensure_model;
    std::function<Result<TextEmbedder>()> embedder;
    std::function<Result<DraftModel>()> model;
};

// An 'assistant' scope without chunks fails at once, before the model is made ready (which may mean a
// download). Otherwise the Stop cleared and the model made ready, then on the blocking pool: the search
// text embedded, the database lock held only for the search and the source names, the prompt generated
// at temperature 0.5 with at most 800 new tokens, each piece handed to `on_text` as it is written. A
// Stop from then on ends the draft with what was written so far (nothing when it came before the model
// began) and marks it stopped. VALIDATION_ERROR
// "no source material yet - add some in Source Material first" when the 'assistant' scope has nothing
// (the model is not run); INFERENCE_ERROR "prospecting task failed: {}" when the task dies; the other
// failures as their callees report them. Nothing is written anywhere.
Result<ProspectingDraft> write_prospecting(const DbHandle& db, const ProspectingEnv& env,
                                           const std::string& brief,
                                           const std::vector<ConversationTurn>& context, bool cite,
                                           const TextSink& on_text = {});

// write_prospecting followed on the page under `conversation_id`: each piece as a "chat:stream:{}"
// event as it is written, then the draft's content in the "chat:complete:{}" event (none after a
// failure), both carrying `message_id`.
Result<ProspectingDraft> stream_prospecting(const DbHandle& db, const ProspectingEnv& env,
                                            const AppHandle& app, std::string_view conversation_id,
                                            std::string message_id, const std::string& brief,
                                            const std::vector<ConversationTurn>& context, bool cite);

}  // namespace quorvel
