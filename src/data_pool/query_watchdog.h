// The time limit of pool queries: one timer thread for the whole process interrupts each armed DuckDB
// connection whose deadline passes. A thread per query would cost its start and join on every statement,
// which on a busy machine is milliseconds of scheduling; the shared thread costs a lock.
#pragma once

#include "core/app_error.h"

#include <duckdb.h>

#include <chrono>
#include <cstdint>

namespace quorvel {

// One armed deadline. Disarming (or destroying) it guarantees that the connection is not interrupted
// afterwards, so the caller may close it.
class QueryWatch {
  public:
    // Starts the timer thread on first use: DB_ERROR "failed to start the query watchdog: {}" when it
    // cannot be started (the query must not run without its limit).
    static Result<QueryWatch> arm(duckdb_connection conn, std::chrono::steady_clock::duration limit);

    QueryWatch(QueryWatch&& other) noexcept : id_(other.id_) { other.id_ = 0; }
    QueryWatch& operator=(QueryWatch&&) = delete;
    QueryWatch(const QueryWatch&) = delete;
    QueryWatch& operator=(const QueryWatch&) = delete;
    ~QueryWatch() { (void)disarm(); }

    // True when the deadline passed and the connection was interrupted.
    bool disarm();

  private:
    explicit QueryWatch(std::uint64_t id) : id_(id) {}
    std::uint64_t id_ = 0;
    bool fired_ = false;
};

}  // namespace quorvel
