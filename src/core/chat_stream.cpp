// Announcing a generation piece by piece.
#include "core/chat_stream.h"

namespace quorvel {

ChatStream::ChatStream(AppHandle app, std::string_view conversation_id, std::string message_id)
    : app_(std::move(app)), message_id_(std::move(message_id)) {
    const std::string suffix = sanitize_event_suffix(conversation_id);
    stream_event_ = "chat:stream:" + suffix;
    complete_event_ = "chat:complete:" + suffix;
}

void ChatStream::piece(std::string_view text) {
    if (text.empty()) return;
    text_ += text;
    nlohmann::ordered_json delta;
    delta["message_id"] = message_id_;
    delta["delta"] = std::string(text);
    delta["done"] = false;
    (void)emit_json_event(app_, stream_event_, delta);
}

void ChatStream::complete(const std::string& text) const {
    nlohmann::ordered_json message;
    message["message_id"] = message_id_;
    message["text"] = text;
    (void)emit_json_event(app_, complete_event_, message);
}

}  // namespace quorvel
