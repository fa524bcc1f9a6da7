// Outreach drafts grounded only in the 'assistant' material: the six chunks nearest to the request (and
// the last few turns of the conversation) go into one prompt, the local chat model writes once, and the
// draft comes back with one citation per chunk it was given, so the screen can show where claims come from.
#pragma once

#include "core/app_error.h"
#include "core/db_handle.h"
#include "knowledge/knowledge_search.h"
#include "knowledge/model_calls.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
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
};

// The reader of one turn, an object {role, content} or an array [role, content]; the refusal text or
// nothing.
std::optional<std::string> read_conversation_turn(const nlohmann::ordered_json& value,
                                                  ConversationTurn& turn);

// {content, citations: [{source_id, source_name, snippet}]}.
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
    std::function<Result<TextGenerator>()> generator;
};

// An 'assistant' scope without chunks fails at once, before the model is made ready (which may mean a
// download). Otherwise the model made ready, then on the blocking pool: the search text embedded, the
// database lock held only for the search and the source names, the prompt generated at temperature 0.5
// with at most 800 new tokens. VALIDATION_ERROR
// "no source material yet - add some in Source Material first" when the 'assistant' scope has nothing
// (the model is not run); INFERENCE_ERROR "prospecting task failed: {}" when the task dies; the other
// failures as their callees report them. Nothing is written anywhere.
Result<ProspectingDraft> write_prospecting(const DbHandle& db, const ProspectingEnv& env,
                                           const std::string& brief,
                                           const std::vector<ConversationTurn>& context, bool cite);

}  // namespace quorvel
