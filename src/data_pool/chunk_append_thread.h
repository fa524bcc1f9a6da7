// Appends filled DuckDB data chunks to an appender on a thread of its own. The appender's flushes compress
// and write whole row groups, which costs as much as reading the records that fill the chunks; on their
// own thread they run beside that reading instead of after it. The chunks keep their order.
#pragma once

#include "core/app_error.h"
#include "data_pool/duckdb.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace quorvel {

class ChunkAppendThread {
  public:
    // `flush_rows`: the appender is flushed each time that many rows went in since the last flush (0:
    // only when it flushes by itself).
    explicit ChunkAppendThread(std::size_t most_waiting = 8, std::size_t flush_rows = 0)
        : most_waiting_(most_waiting), flush_rows_(flush_rows) {}
    ChunkAppendThread(const ChunkAppendThread&) = delete;
    ChunkAppendThread& operator=(const ChunkAppendThread&) = delete;
    // Finishes the append under way, drops the chunks still waiting and ends the thread.
    ~ChunkAppendThread();

    // From here the chunks pushed go to `appender`, which stays the caller's but is not to be touched
    // until drain() returns. Without a thread (it could not be started) every push appends at once.
    void start(duck::Appender* appender);
    // Hands a filled chunk (its size set) over for good; waits while `most_waiting` chunks wait. The first
    // failure of an append so far, when there was one: the chunk is then dropped.
    Status push(duckdb_data_chunk chunk);
    // Waits until every chunk pushed is appended; the appender is then the caller's alone. The first
    // failure of an append, if any.
    Status drain();

  private:
    void run();

    const std::size_t most_waiting_, flush_rows_;
    std::size_t unflushed_rows_ = 0;  // the thread's own
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<duckdb_data_chunk> waiting_;
    duck::Appender* appender_ = nullptr;
    std::optional<AppError> failure_;
    bool busy_ = false, stopping_ = false, threadless_ = false;
    std::thread thread_;
};

}  // namespace quorvel
