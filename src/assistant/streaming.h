// The general generation command's work: the caller's prompt to the model unchanged, the text announced
// piece by piece on "chat:stream:{id}" as whole characters, then the whole text on "chat:complete:{id}"
// and returned. A cancel is an ordinary end with the text so far.
#pragma once

#include "assistant/assistant_model.h"
#include "core/events.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace quorvel {

struct GeneratedMessage {
    std::string message_id;
    std::string text;
};

// {message_id, text}.
nlohmann::ordered_json generated_message_to_json(const GeneratedMessage& message);

inline constexpr float kStreamDefaultTemperature = 0.7f;
inline constexpr std::uint32_t kStreamDefaultMaxTokens = 1024;

// Every token's bytes go through the UTF-8 buffer; each non-empty run of whole characters is one
// {message_id, delta, done: false} event, and bytes left at the end one more, invalid ones as U+FFFD.
// A failure emits no completion event (pieces already sent stay sent).
Result<GeneratedMessage> stream_generation(const AssistantModel& model, const AppHandle& app,
                                           std::string_view conversation_id, std::string_view prompt,
                                           const GenerationParams& params, std::string message_id);

}  // namespace quorvel
