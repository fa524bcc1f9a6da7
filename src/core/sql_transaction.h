// A deferred transaction on a locked connection: dropped without commit() it rolls back, so every early
// return of a multi-statement change leaves the database as it was.
#pragma once

#include "core/app_error.h"
#include "core/sqlite.h"

namespace quorvel {

class DeferredTransaction {
  public:
    static Result<DeferredTransaction> begin(sqlite3* db) {
        QV_TRY_STATUS(db_execute(db, "BEGIN DEFERRED"));
        return DeferredTransaction(db);
    }
    DeferredTransaction(DeferredTransaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
    DeferredTransaction(const DeferredTransaction&) = delete;
    DeferredTransaction& operator=(const DeferredTransaction&) = delete;
    DeferredTransaction& operator=(DeferredTransaction&&) = delete;
    // Not when the connection is already back in autocommit mode (SQLite ended the transaction itself).
    ~DeferredTransaction() {
        if (db_ && !sqlite3_get_autocommit(db_)) (void)db_execute(db_, "ROLLBACK");
    }
    Status commit() {
        QV_TRY_STATUS(db_execute(db_, "COMMIT"));
        db_ = nullptr;
        return ok_status();
    }

  private:
    explicit DeferredTransaction(sqlite3* db) : db_(db) {}
    sqlite3* db_;
};

}  // namespace quorvel
