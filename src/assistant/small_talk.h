// Short replies of the local model to greetings, thanks and questions about the assistant, given the
// last four turns of the conversation and nothing else.
#pragma once

#include "assistant/assistant_model.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// One earlier turn: role "assistant" (exactly) is the system's, any other role the user's.
struct CoachTurn {
    std::string role;
    std::string content;
};

// The CoachTurn record with its two required texts; the reader's refusal, or nothing.
std::optional<std::string> read_coach_turn(const nlohmann::ordered_json& value, CoachTurn& turn);

inline constexpr float kSmallTalkTemperature = 0.6f;
inline constexpr std::uint32_t kSmallTalkMaxTokens = 256;
inline constexpr size_t kSmallTalkTurns = 4;

std::string small_talk_prompt(std::string_view message, const std::vector<CoachTurn>& history);

// The reply, or the fixed greeting when the model said nothing.
Result<std::string> assistant_chat(const AssistantModel& model, std::string_view message,
                                   const std::vector<CoachTurn>& history);

}  // namespace quorvel
