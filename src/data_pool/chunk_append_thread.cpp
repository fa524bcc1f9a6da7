// One appender fed from a queue of chunks by its own thread.
#include "data_pool/chunk_append_thread.h"

#include <system_error>

namespace quorvel {

ChunkAppendThread::~ChunkAppendThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    for (duckdb_data_chunk& chunk : waiting_)
        duckdb_destroy_data_chunk(&chunk);
}

void ChunkAppendThread::start(duck::Appender* appender) {
    {
        std::lock_guard lock(mutex_);
        appender_ = appender;
    }
    if (thread_.joinable() || threadless_) return;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // Appending in the caller's thread only costs the overlap.
        threadless_ = true;
    }
}

Status ChunkAppendThread::push(duckdb_data_chunk chunk) {
    if (threadless_) {
        Status appended = appender_ ? appender_->append_data_chunk(chunk)
                                    : Status(make_app_error(codes::kDb, "appender is closed"));
        duckdb_destroy_data_chunk(&chunk);
        return appended;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_.size() < most_waiting_ || failure_.has_value(); });
    if (failure_) {
        duckdb_destroy_data_chunk(&chunk);
        return *failure_;
    }
    waiting_.push_back(chunk);
    lock.unlock();
    changed_.notify_all();
    return ok_status();
}

Status ChunkAppendThread::drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return (waiting_.empty() && !busy_) || threadless_; });
    if (failure_) return *failure_;
    return ok_status();
}

void ChunkAppendThread::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
        if (stopping_) return;
        duckdb_data_chunk chunk = waiting_.front();
        waiting_.pop_front();
        duck::Appender* appender = appender_;
        const bool failed = failure_.has_value();
        busy_ = true;
        lock.unlock();
        changed_.notify_all();
        Status appended = ok_status();
        if (!failed) {
            appended = appender ? appender->append_data_chunk(chunk)
                                : Status(make_app_error(codes::kDb, "appender is closed"));
            unflushed_rows_ += duckdb_data_chunk_get_size(chunk);
            if (appended.ok() && flush_rows_ > 0 && unflushed_rows_ >= flush_rows_) {
                appended = appender->flush();
                unflushed_rows_ = 0;
            }
        }
        duckdb_destroy_data_chunk(&chunk);
        lock.lock();
        busy_ = false;
        if (!appended.ok() && !failure_) failure_ = std::move(appended).error();
        changed_.notify_all();
    }
}

}  // namespace quorvel
