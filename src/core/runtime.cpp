// Thread pools of the runtime.
#include "core/runtime.h"

#include "core/panic.h"

#include <algorithm>

namespace quorvel {

ThreadPool::ThreadPool(size_t threads, size_t ready) : max_threads_(std::max<size_t>(1, threads)) {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < std::min(ready, max_threads_); ++i)
        threads_.emplace_back([this] { run(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_)
        t.join();
}

void ThreadPool::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        // Queued jobs beyond the idle threads would wait: start one more thread while under the cap.
        if (jobs_.size() > idle_ && threads_.size() < max_threads_) threads_.emplace_back([this] { run(); });
    }
    ready_.notify_one();
}

void ThreadPool::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            ++idle_;
            ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            --idle_;
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            job();
        } catch (...) {
            // A job that lets an exception escape is a programming fault; record it and keep the thread.
            report_current_exception();
        }
    }
}

namespace {
size_t worker_count() {
    return std::max<size_t>(4, std::thread::hardware_concurrency());
}
}  // namespace

// Blocking work waits on I/O and locks, so its pool is larger than the worker pool.
Runtime::Runtime() : workers_(worker_count()), blocking_(worker_count() * 4) {}

Runtime& Runtime::instance() {
    // Deliberately never destroyed: tasks may still run while static objects are torn down at exit.
    static Runtime* runtime = new Runtime();
    return *runtime;
}

void Runtime::spawn(std::function<void()> task) {
    workers_.post(std::move(task));
}

AppError task_failure_from_current_exception(const std::string& task_name, const char* code) {
    std::string text = report_current_exception();
    return make_app_error_owned(code,
                                task_name + " task failed: task panicked with message \"" + text + "\"");
}

}  // namespace quorvel
