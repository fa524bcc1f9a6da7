// The application database connection shared behind one lock. A holder that unwinds with an exception
// while it holds the guard poisons the lock for the rest of the process.
#pragma once

#include "core/app_error.h"
#include "core/sqlite.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace quorvel {

class DbGuard;

class DbHandle {
  public:
    DbHandle() = default;
    explicit DbHandle(SqliteConnection connection);

    bool valid() const { return state_ != nullptr; }
    bool poisoned() const { return state_ && state_->poisoned.load(); }

  private:
    friend class DbGuard;
    friend Result<DbGuard> lock_db(const DbHandle& handle);
    struct State {
        std::mutex mutex;
        std::atomic<bool> poisoned{false};
        SqliteConnection connection;
    };
    std::shared_ptr<State> state_;
};

// Holds the lock; the connection is used through it.
class DbGuard {
  public:
    DbGuard(DbGuard&& other) noexcept;
    DbGuard(const DbGuard&) = delete;
    DbGuard& operator=(const DbGuard&) = delete;
    DbGuard& operator=(DbGuard&&) = delete;
    ~DbGuard();

    sqlite3* get() const { return state_->connection.get(); }
    operator sqlite3*() const { return get(); }  // NOLINT(implicit): lets a guard stand for the connection

  private:
    friend Result<DbGuard> lock_db(const DbHandle& handle);
    explicit DbGuard(std::shared_ptr<DbHandle::State> state);
    std::shared_ptr<DbHandle::State> state_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_lock_ = 0;
};

// Takes the lock; "DB_ERROR" / "DB lock poisoned" once a holder has failed while holding it.
Result<DbGuard> lock_db(const DbHandle& handle);

}  // namespace quorvel
