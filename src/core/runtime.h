// The asynchronous runtime: a pool of worker threads for command tasks and background loops, and a
// separate pool for blocking work (SQLite, DuckDB, files, the model). Both grow on demand, so a task that
// waits (an org that answers late, a file that never ends) never holds the thread a quick command needs,
// and both shrink again when idle. Created on first use, kept for the life of the process.
#pragma once

#include "core/app_error.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {

// Threads start as work arrives, up to `threads`: a process that never runs a command never pays for
// starting them. `ready` of them start at once, for work that must not wait for a thread to start
// (starting one waits while another thread loads a library). With `idle_exit` zero the threads stay
// once started; otherwise a thread beyond the `ready` ones ends after waiting that long for a job.
class ThreadPool {
  public:
    explicit ThreadPool(size_t threads, size_t ready = 0,
                        std::chrono::milliseconds idle_exit = std::chrono::milliseconds(0));
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void post(std::function<void()> job);

    // Threads running or waiting for a job now.
    size_t thread_count();

    // Waits until no job is queued or running; false when `deadline` comes first.
    bool wait_idle_until(std::chrono::steady_clock::time_point deadline);

  private:
    friend class ParkedThread;
    void park();
    void unpark();
    void start_thread_if_needed();  // under mutex_
    void start_thread();            // under mutex_
    void run(size_t id);
    void leave(size_t id);  // under mutex_; the calling thread then returns from run
    void join_ended();      // under mutex_
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable idle_changed_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::pair<size_t, std::thread>> threads_;
    std::vector<std::thread> ended_;  // threads that left on their own, joined by the next post
    size_t max_threads_;
    size_t ready_threads_;
    std::chrono::milliseconds idle_exit_;
    size_t next_id_ = 0;
    size_t idle_ = 0;     // threads waiting for a job
    size_t running_ = 0;  // jobs running now
    size_t parked_ = 0;   // threads whose job waits inside a ParkedThread scope
    bool stopping_ = false;
};

// While one lives, the pool thread that made it counts as waiting on work it does not do itself (another
// task's request, a refresh under way elsewhere): its pool's cap leaves it out, so a job queued meanwhile
// gets a thread of its own however many jobs wait so. Made on a thread that is no pool's, or inside
// another one, it does nothing. The pool holds more threads than its cap only while parked ones wait;
// once they wake, the threads beyond the cap end as they finish their jobs.
class ParkedThread {
  public:
    ParkedThread();
    ~ParkedThread();
    ParkedThread(const ParkedThread&) = delete;
    ParkedThread& operator=(const ParkedThread&) = delete;

  private:
    ThreadPool* pool_;
};

class Runtime {
  public:
    static Runtime& instance();

    // Starts a task; nobody waits for it.
    void spawn(std::function<void()> task);

    // Runs `work` on the blocking pool and waits for it. When it throws, the result is an AppError with
    // `code` and the message "{task_name} task failed: {description}".
    template <typename T, typename F>
    Result<T> run_blocking(const std::string& task_name, const char* code, F&& work);

    void post_blocking(std::function<void()> job) { blocking_.post(std::move(job)); }

    // Waits until neither pool has a task queued or running; false when `deadline` comes first.
    bool wait_idle_until(std::chrono::steady_clock::time_point deadline);

  private:
    Runtime();
    ThreadPool workers_;
    ThreadPool blocking_;
};

// "{task_name} task failed: task panicked with message \"...\"" for the exception being handled.
AppError task_failure_from_current_exception(const std::string& task_name, const char* code);

template <typename T, typename F>
Result<T> Runtime::run_blocking(const std::string& task_name, const char* code, F&& work) {
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    blocking_.post([promise, task_name, code, fn = std::forward<F>(work)]() mutable {
        try {
            promise->set_value(fn());
        } catch (...) {
            promise->set_value(task_failure_from_current_exception(task_name, code));
        }
    });
    return future.get();
}

}  // namespace quorvel
