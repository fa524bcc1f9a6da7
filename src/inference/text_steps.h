// The text rules around a generation: the empty reasoning block for models that think by default,
// removing reasoning from a reply, and moving complete UTF-8 characters out of the pending bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The prompt followed by "\n<think>\n\n</think>\n\n" when `chat_model_id` contains "qwen3"
// (case-sensitive); otherwise the prompt unchanged.
std::string prompt_with_no_think_suffix(const std::optional<std::string>& chat_model_id,
                                        std::string_view prompt);

// What follows the last "</think>"; else what precedes the first "<think>"; else all; trimmed.
std::string strip_think_tags(std::string_view text);

// Moves the longest valid UTF-8 prefix of `pending` into `out`; an incomplete or invalid sequence and
// everything after it stays pending.
void drain_utf8_prefix(std::string& pending, std::string& out);

}  // namespace quorvel
