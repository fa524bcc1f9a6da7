// Saved conversations of the assistant and the coach: threads with a title and their messages, whose
// content is the page's own JSON text. Every function runs on the locked application connection; the
// clock and the id maker are handed in so tests can fix them.
#pragma once

#include "core/app_error.h"

#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct ChatThread {
    std::string id;
    std::string kind;  // "assistant" or "coach"
    std::string title;
    std::optional<std::string> pool_ids;  // the page's JSON array text, never parsed here
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
};

struct ChatMessage {
    std::string id;
    std::string thread_id;
    std::string role;
    std::string kind;
    std::string payload;
    std::int64_t created_at = 0;
};

struct NewMessage {
    std::string role;
    std::string kind;
    std::string payload;
};

// Where new rows get their id and time.
struct ThreadClock {
    std::function<std::int64_t()> now;
    std::function<std::string()> new_id;
};
ThreadClock system_thread_clock();

// {id, kind, title, pool_ids, created_at, updated_at} and {id, thread_id, role, kind, payload, created_at}.
nlohmann::ordered_json chat_thread_to_json(const ChatThread& thread);
nlohmann::ordered_json chat_message_to_json(const ChatMessage& message);
// The NewMessage record with its three required texts; the reader's refusal, or nothing.
std::optional<std::string> read_new_message(const nlohmann::ordered_json& value, NewMessage& message);

// VALIDATION_ERROR "unknown thread kind '{}'" for anything but "assistant" and "coach".
Status check_thread_kind(std::string_view kind);
// Trimmed; at most 60 code points, else the first 60 and "…". Empty stays empty.
std::string shorten_thread_title(std::string_view title);

Result<std::vector<ChatThread>> list_threads(sqlite3* db, std::string_view kind);
// A blank title becomes "New chat".
Result<ChatThread> create_thread(sqlite3* db, const ThreadClock& clock, std::string_view kind,
                                 std::string_view title, const std::optional<std::string>& pool_ids);
// VALIDATION_ERROR "a thread needs a title" for a blank one; NOT_FOUND for an unknown id.
Status rename_thread(sqlite3* db, std::string_view thread_id, std::string_view title);
Status set_thread_pools(sqlite3* db, std::string_view thread_id, const std::optional<std::string>& pool_ids);
// The messages go with the thread (foreign keys are on for the application connection); NOT_FOUND for
// an unknown id.
Status delete_thread(sqlite3* db, std::string_view thread_id);
// Oldest first; messages of the same second in the order they were appended.
Result<std::vector<ChatMessage>> list_messages(sqlite3* db, std::string_view thread_id);
// Stores the message and moves the thread's updated_at to its time, both or neither.
Result<ChatMessage> append_message(sqlite3* db, const ThreadClock& clock, std::string_view thread_id,
                                   const NewMessage& message);

}  // namespace quorvel
