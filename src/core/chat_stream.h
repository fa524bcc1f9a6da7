// One generation as a page follows it: every piece of text is one "chat:stream:{conversation}" event
// {message_id, delta, done: false} as it is written, and the end one "chat:complete:{conversation}"
// event {message_id, text}. The conversation id goes through sanitize_event_suffix; a failure to emit is
// ignored, since the generation goes on whether or not the page hears it.
#pragma once

#include "core/events.h"

#include <string>
#include <string_view>

namespace quorvel {

class ChatStream {
  public:
    ChatStream(AppHandle app, std::string_view conversation_id, std::string message_id);

    // Appends a non-empty piece to the text and announces it; an empty piece announces nothing.
    void piece(std::string_view text);
    // Announces the end with `text` (the whole text, or what the caller made of it).
    void complete(const std::string& text) const;

    const std::string& message_id() const { return message_id_; }
    // Every piece so far, joined.
    const std::string& text() const { return text_; }

  private:
    AppHandle app_;
    std::string stream_event_, complete_event_, message_id_, text_;
};

}  // namespace quorvel
