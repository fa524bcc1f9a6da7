// DbHandle and its guard.
#include "core/db_handle.h"

#include <exception>

namespace quorvel {

DbHandle::DbHandle(SqliteConnection connection) : state_(std::make_shared<State>()) {
    state_->connection = std::move(connection);
}

DbGuard::DbGuard(std::shared_ptr<DbHandle::State> state)
    : state_(std::move(state)), lock_(state_->mutex), exceptions_at_lock_(std::uncaught_exceptions()) {}

DbGuard::DbGuard(DbGuard&& other) noexcept
    : state_(std::move(other.state_)),
      lock_(std::move(other.lock_)),
      exceptions_at_lock_(other.exceptions_at_lock_) {}

DbGuard::~DbGuard() {
    if (state_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_lock_) {
        state_->poisoned.store(true);
    }
}

Result<DbGuard> lock_db(const DbHandle& handle) {
    if (!handle.state_) return make_app_error(codes::kDb, "database is not open");
    DbGuard guard(handle.state_);
    if (handle.state_->poisoned.load()) return make_app_error(codes::kDb, "DB lock poisoned");
    return guard;
}

}  // namespace quorvel
