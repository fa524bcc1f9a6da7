// Streaming a generation to the page.
#include "assistant/streaming.h"

#include "core/utf8.h"
#include "inference/text_steps.h"

namespace quorvel {

nlohmann::ordered_json generated_message_to_json(const GeneratedMessage& message) {
    nlohmann::ordered_json out;
    out["message_id"] = message.message_id;
    out["text"] = message.text;
    return out;
}

Result<GeneratedMessage> stream_generation(const AssistantModel& model, const AppHandle& app,
                                           std::string_view conversation_id, std::string_view prompt,
                                           const GenerationParams& params, std::string message_id) {
    const std::string suffix = sanitize_event_suffix(conversation_id);
    const std::string stream_event = "chat:stream:" + suffix;
    GeneratedMessage message{std::move(message_id), {}};
    auto announce = [&](const std::string& piece) {
        if (piece.empty()) return;
        message.text += piece;
        nlohmann::ordered_json delta;
        delta["message_id"] = message.message_id;
        delta["delta"] = piece;
        delta["done"] = false;
        (void)emit_json_event(app, stream_event, delta);
    };
    std::string pending;
    QV_TRY_STATUS(model.stream(prompt, params, [&](std::string_view bytes) {
        pending += bytes;
        std::string piece;
        drain_utf8_prefix(pending, piece);
        announce(piece);
    }));
    if (!pending.empty()) announce(utf8_lossy(pending));
    (void)emit_json_event(app, "chat:complete:" + suffix, generated_message_to_json(message));
    return message;
}

}  // namespace quorvel
