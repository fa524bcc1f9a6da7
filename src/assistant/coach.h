// The sales coach: one reply of the local model in the coach's role, following the company's playbook
// when coach material exists (the four nearest passages, never quoted), else general advice. The playbook
// is an interface so tests hand in passages without the embedding model.
#pragma once

#include "assistant/assistant_model.h"
#include "assistant/small_talk.h"
#include "core/db_handle.h"
#include "core/events.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

inline constexpr std::uint64_t kCoachPassages = 4;

class CoachPlaybook {
  public:
    virtual ~CoachPlaybook() = default;
    // Whether coach material exists (a failed count is none); only a poisoned lock fails.
    virtual Result<bool> has_sources() = 0;
    // Makes the embedding model ready; its failure fails the reply.
    virtual Status prepare() = 0;
    // The nearest passages' texts, nearest first; a failed search gives none.
    virtual std::vector<std::string> passages(std::string_view message) = 0;
};

// The "coach" scope of the knowledge base.
std::unique_ptr<CoachPlaybook> knowledge_playbook(const DbHandle& db, std::shared_ptr<AiState> state,
                                                  const AppHandle& app);

std::string coach_prompt(std::string_view message, const std::vector<CoachTurn>& history,
                         const std::vector<std::string>& passages);

// Count, then readiness, then on the blocking pool the search and the generation.
Result<std::string> coach_reply(CoachPlaybook& playbook, const AssistantModelSource& source,
                                std::string_view message, const std::vector<CoachTurn>& history);

}  // namespace quorvel
