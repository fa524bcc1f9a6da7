// Sorting an assistant message into one of six kinds of request with a short greedy generation, read by
// a tolerant rule that always ends in a kind; kinds that need data become "needs_pool" without a pool.
#pragma once

#include "assistant/assistant_model.h"

#include <string>
#include <string_view>

namespace quorvel {

inline constexpr float kClassifyTemperature = 0.0f;
inline constexpr std::uint32_t kClassifyMaxTokens = 8;

// The instruction, the message verbatim, two line feeds and "Category:".
std::string classification_prompt(std::string_view message);

// "data", "deep", "report", "draft", "chart" or "chat": the first ASCII letter run of the lower-cased
// reply when it is one, else the first of draft, report, chart, chat, deep found inside it, else "data".
std::string read_category(std::string_view reply);

// The category with a pool; without one, "chat" and "draft" as they are and "needs_pool" for the rest.
std::string category_for_selection(const std::string& category, bool has_pool);

Result<std::string> classify_assistant_message(const AssistantModel& model, std::string_view message,
                                               bool has_pool);

}  // namespace quorvel
