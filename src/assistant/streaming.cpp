// Streaming a generation to the page.
#include "assistant/streaming.h"

#include "core/chat_stream.h"
#include "core/utf8.h"
#include "inference/text_steps.h"

namespace quorvel {

// Runs one generation and relays it while it is produced. The model's bytes pass through a buffer
// into a ChatStream, which also holds the text that is returned at the end.
nlohmann::ordered_json generated_message_to_json(const GeneratedMessage& message) {
    nlohmann::ordered_json out;
    out["message_id"] = message.message_id;
    out["text"] = message.text;
    return out;
}

Result<GeneratedMessage> stream_generation(const AssistantModel& model, const AppHandle& app,
                                           std::string_view conversation_id, std::string_view prompt,
                                           const GenerationParams& params, std::string message_id) {
    ChatStream stream(app, conversation_id, std::move(message_id));
    std::string pending;
    QV_TRY_STATUS(model.stream(prompt, params, [&](std::string_view bytes) {
        pending += bytes;
        std::string piece;
        // A chunk may end inside a multi-byte character; the unfinished bytes wait in pending for
        // the next chunk.
        drain_utf8_prefix(pending, piece);
        stream.piece(piece);
    }));
    // Must come before complete, so that the final text includes these last bytes.
    if (!pending.empty()) stream.piece(utf8_lossy(pending));
    stream.complete(stream.text());
    return GeneratedMessage{stream.message_id(), stream.text()};
}

}  // namespace quorvel
