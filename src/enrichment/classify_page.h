// Asking the local model which active picklist value fits a company, from its website's title and text,
// and reading the "CATEGORY:" and "EVIDENCE:" lines of its reply.
#pragma once

#include "knowledge/model_calls.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct Classification {
    std::optional<std::string> value;  // one of the active values, spelled as the list spells it
    std::string evidence;              // empty when the reply had no evidence line
};

inline constexpr size_t kClassifiedTextChars = 6000;
inline constexpr float kClassifyTemperature = 0.2f;
inline constexpr std::uint32_t kClassifyMaxTokens = 200;

// The prompt: the title whole, the first 6,000 characters of the text, the values joined by ", " and
// the keep-current instruction when `current_value` is present and not empty.
std::string classification_prompt(std::string_view title, std::string_view text,
                                  const std::vector<std::string>& active_values,
                                  const std::optional<std::string>& current_value);

// The last "CATEGORY:" and "EVIDENCE:" lines (lines under 9 bytes ignored); the category matched against
// the values ignoring ASCII case, "unknown" and unmatched categories giving no value.
Classification read_classification(std::string_view reply, const std::vector<std::string>& active_values);

// One generation at temperature 0.2 and at most 200 new tokens; a failed generation gives no value and
// empty evidence.
Classification classify_page(std::string_view title, std::string_view text,
                             const std::vector<std::string>& active_values,
                             const std::optional<std::string>& current_value, const TextGenerator& generate);

}  // namespace quorvel
