// The thread and message tables of migration 8.
#include "assistant/chat_threads.h"

#include "assistant/assistant_text.h"

#include "core/clock.h"
#include "core/json_record.h"
#include "core/sql_transaction.h"
#include "core/sqlite.h"
#include "core/user_names.h"
#include "core/white_space.h"

namespace quorvel {

namespace {

namespace jr = json_record;

constexpr size_t kTitleCodePoints = 60;

AppError db_failure(sqlite3* db, std::string_view prefix) {
    return make_app_error_owned(codes::kDb, std::string(prefix) + sqlite3_errmsg(db));
}

// A prepared statement run to the end, each row handed to `on_row`; prepare and read failures get
// their own prefixes.
template <typename OnRow>
Status query_rows(sqlite3* db, std::string_view sql, const std::vector<SqlValue>& params,
                  std::string_view prepare_prefix, std::string_view read_prefix, OnRow&& on_row) {
    auto stmt = Statement::prepare(db, sql);
    if (!stmt.ok()) return db_failure(db, prepare_prefix);
    if (!stmt->bind_all(params).ok()) return db_failure(db, read_prefix);
    for (;;) {
        auto has_row = stmt->step();
        if (!has_row.ok()) return db_failure(db, read_prefix);
        if (!*has_row) return ok_status();
        on_row(*stmt);
    }
}

Status execute(sqlite3* db, std::string_view sql, const std::vector<SqlValue>& params,
               std::string_view prefix) {
    if (!db_execute(db, sql, params).ok()) return db_failure(db, prefix);
    return ok_status();
}

// The same for a statement on one thread's row: NOT_FOUND when no row has that id.
Status execute_on_thread(sqlite3* db, std::string_view sql, const std::vector<SqlValue>& params,
                         std::string_view prefix, std::string_view thread_id) {
    auto changed = db_execute(db, sql, params);
    if (!changed.ok()) return db_failure(db, prefix);
    if (*changed == 0)
        return make_app_error_owned(codes::kNotFound, "Thread '" + std::string(thread_id) +
                                                          "' was not found: it may have been deleted.");
    return ok_status();
}

}  // namespace

ThreadClock system_thread_clock() {
    return ThreadClock{now_unix_seconds, new_uuid_v4};
}

nlohmann::ordered_json chat_thread_to_json(const ChatThread& thread) {
    nlohmann::ordered_json out;
    out["id"] = thread.id;
    out["kind"] = thread.kind;
    out["title"] = thread.title;
    out["pool_ids"] = thread.pool_ids ? nlohmann::ordered_json(*thread.pool_ids) : nlohmann::ordered_json();
    out["created_at"] = thread.created_at;
    out["updated_at"] = thread.updated_at;
    return out;
}

nlohmann::ordered_json chat_message_to_json(const ChatMessage& message) {
    nlohmann::ordered_json out;
    out["id"] = message.id;
    out["thread_id"] = message.thread_id;
    out["role"] = message.role;
    out["kind"] = message.kind;
    out["payload"] = message.payload;
    out["created_at"] = message.created_at;
    return out;
}

std::optional<std::string> read_new_message(const nlohmann::ordered_json& value, NewMessage& message) {
    return jr::read_record(value, "NewMessage",
                           {{"role", jr::text(message.role)},
                            {"kind", jr::text(message.kind)},
                            {"payload", jr::text(message.payload)}});
}

Status check_thread_kind(std::string_view kind) {
    if (kind == "assistant" || kind == "coach") return ok_status();
    return make_app_error_owned(codes::kValidation, "unknown thread kind '" + std::string(kind) + "'");
}

std::string shorten_thread_title(std::string_view title) {
    return cut_code_points(trim_unicode_white_space(title), kTitleCodePoints);
}

Result<std::vector<ChatThread>> list_threads(sqlite3* db, std::string_view kind) {
    QV_TRY_STATUS(check_thread_kind(kind));
    std::vector<ChatThread> threads;
    QV_TRY_STATUS(query_rows(
        db,
        // Times are whole seconds: of threads touched in the same second, the one whose latest message was
        // stored last comes first (a thread is given its first message as it is created).
        "SELECT id, kind, title, pool_ids, created_at, updated_at FROM chat_threads t WHERE kind = ?1 "
        "ORDER BY updated_at DESC, "
        "(SELECT MAX(m.rowid) FROM chat_messages m WHERE m.thread_id = t.id) DESC NULLS LAST, t.rowid DESC",
        {std::string(kind)}, "failed to list threads: ", "failed to read threads: ", [&](Statement& row) {
            threads.push_back({row.column_text(0), row.column_text(1), row.column_text(2),
                               row.column_optional_text(3), row.column_int64(4), row.column_int64(5)});
        }));
    return threads;
}

Result<ChatThread> create_thread(sqlite3* db, const ThreadClock& clock, std::string_view kind,
                                 std::string_view title, const std::optional<std::string>& pool_ids) {
    QV_TRY_STATUS(check_thread_kind(kind));
    std::string shortened = shorten_thread_title(title);
    if (shortened.empty()) shortened = "New chat";
    ChatThread thread{clock.new_id(), std::string(kind), std::move(shortened), pool_ids, clock.now(), 0};
    thread.updated_at = thread.created_at;
    QV_TRY_STATUS(
        execute(db,
                "INSERT INTO chat_threads (id, kind, title, pool_ids, created_at, updated_at) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
                {thread.id, thread.kind, thread.title, sql_text_or_null(pool_ids), thread.created_at},
                "failed to create thread: "));
    return thread;
}

Status rename_thread(sqlite3* db, std::string_view thread_id, std::string_view title) {
    const std::string shortened = shorten_thread_title(title);
    if (shortened.empty()) return make_app_error(codes::kValidation, "a thread needs a title");
    QV_TRY_STATUS(check_user_name("Chat title", shortened));
    return execute_on_thread(db, "UPDATE chat_threads SET title = ?1 WHERE id = ?2",
                             {shortened, std::string(thread_id)}, "failed to rename thread: ", thread_id);
}

Status set_thread_pools(sqlite3* db, std::string_view thread_id, const std::optional<std::string>& pool_ids) {
    return execute(db, "UPDATE chat_threads SET pool_ids = ?1 WHERE id = ?2",
                   {sql_text_or_null(pool_ids), std::string(thread_id)}, "failed to update thread pools: ");
}

Status delete_thread(sqlite3* db, std::string_view thread_id) {
    return execute_on_thread(db, "DELETE FROM chat_threads WHERE id = ?1", {std::string(thread_id)},
                             "failed to delete thread: ", thread_id);
}

Result<std::vector<ChatMessage>> list_messages(sqlite3* db, std::string_view thread_id) {
    std::vector<ChatMessage> messages;
    QV_TRY_STATUS(query_rows(db,
                             "SELECT id, thread_id, role, kind, payload, created_at FROM chat_messages "
                             "WHERE thread_id = ?1 ORDER BY created_at, rowid",
                             {std::string(thread_id)},
                             "failed to list messages: ", "failed to read messages: ", [&](Statement& row) {
                                 messages.push_back({row.column_text(0), row.column_text(1),
                                                     row.column_text(2), row.column_text(3),
                                                     row.column_text(4), row.column_int64(5)});
                             }));
    return messages;
}

Result<ChatMessage> append_message(sqlite3* db, const ThreadClock& clock, std::string_view thread_id,
                                   const NewMessage& message) {
    ChatMessage stored{clock.new_id(), std::string(thread_id), message.role,
                       message.kind,   message.payload,        clock.now()};
    auto transaction = DeferredTransaction::begin(db);
    if (!transaction.ok()) return db_failure(db, "failed to begin: ");
    bool found = false;
    const Status lookup = db_query(db, "SELECT 1 FROM chat_threads WHERE id = ?1", {stored.thread_id},
                                   [&](Statement&) { found = true; });
    if (!lookup.ok() || !found) return make_app_error(codes::kValidation, "thread not found");
    QV_TRY_STATUS(
        execute(db,
                "INSERT INTO chat_messages (id, thread_id, role, kind, payload, created_at) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                {stored.id, stored.thread_id, stored.role, stored.kind, stored.payload, stored.created_at},
                "failed to save message: "));
    QV_TRY_STATUS(execute(db, "UPDATE chat_threads SET updated_at = ?1 WHERE id = ?2",
                          {stored.created_at, stored.thread_id}, "failed to touch thread: "));
    if (!transaction->commit().ok()) return db_failure(db, "failed to commit: ");
    return stored;
}

}  // namespace quorvel
