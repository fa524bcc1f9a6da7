// Saved threads and messages on a migrated database: titles, kinds, ordering, the cascade, and the
// message and the thread's time stored together or not at all.
#include "assistant/chat_threads.h"
#include "core/db_handle.h"
#include "db/app_database.h"
#include "support/command_runner.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Exercises thread and message storage against a fresh database in a temporary folder, with a
// clock and an id source that the tests control. The constructor opens the database and ties the
// clock's callbacks to now_ and ids_, so a test sets the time by assigning now_ and can predict
// ids such as id-1. The first call of db() locks the handle and keeps the guard, so later storage
// calls in that test run under the same lock. The command test gives that guard up first and goes
// through the command runner instead.
class ChatThreadsTest : public ::testing::Test {
  protected:
    ChatThreadsTest() {
        auto conn = open_app_database(dir_.path());
        // A non-fatal check, because gtest's fatal ASSERT macros return from the function and do
        // not compile in a constructor.
        EXPECT_TRUE(conn.ok()) << conn.error().message;
        db_ = DbHandle(std::move(conn).value());
        // The callbacks capture this and read now_ and ids_ when they are called, so a later now_
        // = 2000 takes effect without touching the clock.
        clock_.now = [this] { return now_; };
        clock_.new_id = [this] { return "id-" + std::to_string(++ids_); };
    }
    // Locks on first use and hands out the same connection after that. The pointer is good only
    // while guard_ holds the lock; after guard_.reset() another call would lock again.
    sqlite3* db() {
        if (!guard_) guard_.emplace(std::move(lock_db(db_)).value());
        return guard_->get();
    }

    // The order of these members matters on destruction, which runs backwards: the guard is
    // released before the handle it locks, and the folder goes last.
    testing::TempDir dir_;
    DbHandle db_;
    std::optional<DbGuard> guard_;
    ThreadClock clock_;
    std::int64_t now_ = 1000;
    int ids_ = 0;
};

TEST_F(ChatThreadsTest, TitlesFollowTheSixtyCharacterRule) {
    // Titles are trimmed, a blank one becomes "New chat", and the limit counts characters, not
    // bytes. The last case is a two-byte é and 60 a's, 61 characters in all: é and 59 a's are
    // kept, which makes 60, and the ellipsis is added after them.
    const std::string sixty(60, 'e');
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"   \t ",                         "New chat"},
        {"  Acme renewal  ",               "Acme renewal"},
        {sixty,                            sixty},
        {sixty + "f",                      sixty + "\xE2\x80\xA6"},
        {"\xC3\xA9" + std::string(60, 'a'), "\xC3\xA9" + std::string(59, 'a') + "\xE2\x80\xA6"},
    };
    // clang-format on
    for (const auto& [title, expected] : cases) {
        auto thread = create_thread(db(), clock_, "assistant", title, std::nullopt);
        ASSERT_TRUE(thread.ok());
        EXPECT_EQ(thread->title, expected) << title;
    }
    // Renaming has no "New chat" fallback. id-1 exists, as the first thread the loop created, so
    // it is the blank title that is refused.
    EXPECT_EQ(rename_thread(db(), "id-1", "  ").error().message, "a thread needs a title");
    // Compared as a whole error, so rename and delete must agree on both code and message for an
    // unknown thread.
    const AppError unknown =
        make_app_error(codes::kNotFound, "Thread 'no-such-thread' was not found: it may have been deleted.");
    EXPECT_EQ(rename_thread(db(), "no-such-thread", "Fine").error(), unknown);
    EXPECT_EQ(delete_thread(db(), "no-such-thread").error(), unknown);
    // Kinds are matched with case: "assistant" was accepted in the loop above, "Assistant" is not.
    EXPECT_EQ(create_thread(db(), clock_, "Assistant", "x", std::nullopt).error().message,
              "unknown thread kind 'Assistant'");
    EXPECT_EQ(list_threads(db(), "notes").error().message, "unknown thread kind 'notes'");
}

TEST_F(ChatThreadsTest, AMessageMovesItsThreadToTheTopAndSameSecondMessagesKeepTheirOrder) {
    auto first = create_thread(db(), clock_, "coach", "first", std::nullopt).value();
    // Moving the time on gives the second thread a later time than the first, so this ordering
    // check does not rest on how ties are broken.
    now_ = 2000;
    auto second = create_thread(db(), clock_, "coach", "second", std::string("[\"p1\"]")).value();
    EXPECT_EQ(list_threads(db(), "coach")->front().id, second.id);

    now_ = 3000;
    // The three messages share the time 3000, and their payloads are out of alphabetical order.
    // Sorting by payload would give "abc", so only the order of insertion yields "bac".
    for (const char* text : {"b", "a", "c"}) {
        auto stored = append_message(db(), clock_, first.id, {"user", "coach", text});
        ASSERT_TRUE(stored.ok()) << stored.error().message;
    }
    // The first thread was behind at 1000 against 2000; the appended messages lift it to 3000 and
    // to the front.
    auto threads = list_threads(db(), "coach").value();
    EXPECT_EQ(threads.front().id, first.id);
    EXPECT_EQ(threads.front().updated_at, 3000);
    EXPECT_EQ(threads.back().pool_ids, "[\"p1\"]");
    std::string order;
    auto messages = list_messages(db(), first.id);
    ASSERT_TRUE(messages.ok());
    for (const ChatMessage& m : *messages)
        order += m.payload;
    EXPECT_EQ(order, "bac");

    // Passing no pools clears the stored list to null. The JSON below still has updated_at 2000
    // although the clock stands at 3000, so changing the pools does not count as touching the
    // thread.
    EXPECT_TRUE(set_thread_pools(db(), second.id, std::nullopt).ok());
    EXPECT_EQ(
        chat_thread_to_json(list_threads(db(), "coach")->back()).dump(),
        R"({"id":"id-2","kind":"coach","title":"second","pool_ids":null,"created_at":2000,"updated_at":2000})");

    ASSERT_TRUE(delete_thread(db(), first.id).ok());
    EXPECT_EQ(delete_thread(db(), first.id).error().code, codes::kNotFound);
    EXPECT_TRUE(list_messages(db(), first.id)->empty());
    // Starts at -1 so that a callback that never ran cannot pass for a count of zero. The whole
    // table is counted because the second thread has no messages, so nothing may be left.
    std::int64_t left = -1;
    ASSERT_TRUE(db_query(db(), "SELECT COUNT(*) FROM chat_messages", {}, [&](Statement& s) {
                    left = s.column_int64(0);
                }).ok());
    EXPECT_EQ(left, 0);
}

TEST_F(ChatThreadsTest, OfThreadsTouchedInOneSecondTheLastTouchedComesFirst) {
    // The clock stays at 5000 for the whole test, so the stored times tie and something other than
    // the second must decide the order.
    now_ = 5000;
    auto older = create_thread(db(), clock_, "assistant", "older", std::nullopt).value();
    ASSERT_TRUE(append_message(db(), clock_, older.id, {"user", "qa", "{}"}).ok());
    auto newer = create_thread(db(), clock_, "assistant", "newer", std::nullopt).value();
    ASSERT_TRUE(append_message(db(), clock_, newer.id, {"user", "qa", "{}"}).ok());
    EXPECT_EQ(list_threads(db(), "assistant")->front().id, newer.id);
    // Touching the older thread again brings it back in front, which rules out ordering ties by
    // creation.
    ASSERT_TRUE(append_message(db(), clock_, older.id, {"assistant", "qa", "{}"}).ok());
    EXPECT_EQ(list_threads(db(), "assistant")->front().id, older.id);
}

TEST_F(ChatThreadsTest, AFailedTouchOrAMissingThreadStoresNothing) {
    EXPECT_EQ(append_message(db(), clock_, "missing", {"user", "qa", "{}"}).error().message,
              "thread not found");
    auto thread = create_thread(db(), clock_, "assistant", "t", std::nullopt).value();
    // The trigger aborts updates of updated_at, so the append fails at the step that touches the
    // thread. An insert into chat_messages does not fire it, which is why the checks below look
    // for a message left behind.
    ASSERT_TRUE(db_execute(db(),
                           "CREATE TRIGGER refuse_touch BEFORE UPDATE OF updated_at ON chat_threads "
                           "BEGIN SELECT RAISE(ABORT, 'touch refused'); END")
                    .ok());
    auto failed = append_message(db(), clock_, thread.id, {"assistant", "qa", "{}"});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, "DB_ERROR");
    EXPECT_EQ(failed.error().message, "failed to touch thread: touch refused");
    EXPECT_TRUE(list_messages(db(), thread.id)->empty());
    // SQLite reports autocommit as on only when no transaction is open. A failed append must have
    // rolled back, or the next statement would run inside the abandoned transaction.
    EXPECT_TRUE(sqlite3_get_autocommit(db()));
}

TEST_F(ChatThreadsTest, TheCommandsRefuseAMessageWithoutItsPayload) {
    guard_.reset();  // the commands take the lock themselves
    testing::CommandRunner runner(db_);
    auto created =
        runner.call("create_thread", {{"kind", "assistant"}, {"title", "Pipeline"}, {"poolIds", nullptr}});
    ASSERT_TRUE(created.ok()) << created.error().message;
    const std::string id = (*created)["id"];
    // 36 characters is the length of a hyphenated UUID, so the command does not draw its ids from
    // the fixture's id-N counter.
    EXPECT_EQ(id.size(), 36u);
    auto refused =
        runner.run("append_message", {{"threadId", id}, {"message", {{"role", "user"}, {"kind", "qa"}}}});
    EXPECT_FALSE(refused.decoded);
    EXPECT_NE(refused.decode_failure.find("missing field `payload`"), std::string::npos)
        << refused.decode_failure;
    auto appended = runner.call(
        "append_message",
        {{"threadId", id}, {"message", {{"role", "user"}, {"kind", "qa"}, {"payload", "{\"a\":1}"}}}});
    ASSERT_TRUE(appended.ok()) << appended.error().message;
    EXPECT_EQ((*appended)["payload"], "{\"a\":1}");
    // One message and not two: the refused append stored nothing.
    EXPECT_EQ((*runner.call("list_messages", {{"threadId", id}})).size(), 1u);
}

}  // namespace
}  // namespace quorvel
