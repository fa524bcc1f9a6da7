// The review's record queries: cutting the ids of a file into "WHERE Id IN (...)" queries, and running those
// queries a few at a time while their answers are taken in order.
#pragma once

#include "core/app_error.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {

struct IdBatch {
    std::string soql;
    std::size_t id_count = 0;  // how many of the ids, taken in order, the query asks for
};

// "SELECT {select} FROM {object} WHERE Id IN (...)" over `ids` in order: at most `max_ids` each, fewer when
// the percent-encoded query would pass `max_encoded_bytes`; never fewer than one id.
std::vector<IdBatch> split_id_batches(const std::string& select, const std::string& object_name,
                                      const std::vector<std::string>& ids, std::size_t max_ids,
                                      std::size_t max_encoded_bytes);

// Runs one job per index on at most `in_flight` threads, never more than `in_flight` indices past the
// last one taken, so finished answers wait in a window of bounded size. Answers are taken in index order;
// after a failure (an error value or a throw) no further index starts. The destructor stops and joins.
template <typename Answer>
class WindowedRuns {
  public:
    using Job = std::function<Result<Answer>(std::size_t index)>;

    WindowedRuns(std::size_t count, std::size_t in_flight, Job job)
        : job_(std::move(job)), slots_(count), window_(in_flight == 0 ? 1 : in_flight) {
        const std::size_t threads = std::min(window_, count);
        workers_.reserve(threads);
        for (std::size_t i = 0; i < threads; ++i)
            workers_.emplace_back([this] { work(); });
    }
    WindowedRuns(const WindowedRuns&) = delete;
    WindowedRuns& operator=(const WindowedRuns&) = delete;
    ~WindowedRuns() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread& worker : workers_)
            worker.join();
    }

    // Waits for the answer of `index` (taken once each, in order) and gives it; a throw of its job is
    // thrown again here.
    Result<Answer> take(std::size_t index) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return slots_[index].done; });
        Slot slot = std::move(slots_[index]);
        slots_[index] = Slot{};
        taken_ = index + 1;
        lock.unlock();
        changed_.notify_all();
        if (slot.thrown) std::rethrow_exception(slot.thrown);
        return std::move(*slot.answer);
    }

  private:
    struct Slot {
        bool done = false;
        std::optional<Result<Answer>> answer;
        std::exception_ptr thrown;
    };

    void work() {
        for (;;) {
            std::size_t index;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock,
                              [&] { return stop_ || next_ >= slots_.size() || next_ < taken_ + window_; });
                if (stop_ || next_ >= slots_.size()) return;
                index = next_++;
            }
            Slot slot;
            slot.done = true;
            try {
                slot.answer.emplace(job_(index));
            } catch (...) {
                slot.thrown = std::current_exception();
            }
            const bool failed = slot.thrown || !slot.answer->ok();
            {
                std::lock_guard lock(mutex_);
                slots_[index] = std::move(slot);
                if (failed) stop_ = true;
            }
            changed_.notify_all();
        }
    }

    Job job_;
    std::vector<Slot> slots_;
    const std::size_t window_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;   // the next index to start
    std::size_t taken_ = 0;  // indices below it were taken
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace quorvel
