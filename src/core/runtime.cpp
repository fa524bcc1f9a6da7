// Thread pools of the runtime.
#include "core/runtime.h"

#include "core/panic.h"

#include <algorithm>

namespace quorvel {

namespace {
// The pool whose job the calling thread runs; none on other threads.
thread_local ThreadPool* current_pool = nullptr;
// Whether a ParkedThread lives on this thread: one inside another changes nothing.
thread_local bool thread_parked = false;
}  // namespace

ThreadPool::ThreadPool(size_t threads, size_t ready, std::chrono::milliseconds idle_exit)
    : max_threads_(std::max<size_t>(1, threads)),
      ready_threads_(std::min(ready, max_threads_)),
      idle_exit_(idle_exit) {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < ready_threads_; ++i)
        start_thread();
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    // Threads only leave threads_ on their own while not stopping, so after this no thread moves itself.
    for (;;) {
        std::thread next;
        {
            std::lock_guard lock(mutex_);
            join_ended();
            if (threads_.empty()) break;
            next = std::move(threads_.back().second);
            threads_.pop_back();
        }
        next.join();
    }
}

void ThreadPool::start_thread() {
    const size_t id = next_id_++;
    threads_.emplace_back(id, std::thread([this, id] { run(id); }));
}

void ThreadPool::join_ended() {
    for (auto& t : ended_)
        t.join();
    ended_.clear();
}

size_t ThreadPool::thread_count() {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void ThreadPool::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        join_ended();
        jobs_.push_back(std::move(job));
        start_thread_if_needed();
    }
    ready_.notify_one();
}

void ThreadPool::start_thread_if_needed() {
    // Queued jobs beyond the idle threads would wait: start one more thread while under the cap, which
    // parked threads do not count against.
    if (jobs_.size() > idle_ && threads_.size() - parked_ < max_threads_) start_thread();
}

void ThreadPool::park() {
    std::lock_guard lock(mutex_);
    join_ended();
    ++parked_;
    // A job may be queued already, waiting for this thread.
    start_thread_if_needed();
}

void ThreadPool::unpark() {
    std::lock_guard lock(mutex_);
    --parked_;
}

void ThreadPool::leave(size_t id) {
    // The handle goes to whoever joins next.
    auto self =
        std::find_if(threads_.begin(), threads_.end(), [id](const auto& entry) { return entry.first == id; });
    ended_.push_back(std::move(self->second));
    threads_.erase(self);
}

void ThreadPool::run(size_t id) {
    current_pool = this;
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            // More threads than the cap while none of them is parked: threads started beside parked ones
            // are not kept once those wake up.
            if (!stopping_ && threads_.size() - parked_ > max_threads_) return leave(id);
            ++idle_;
            const auto has_work = [this] { return stopping_ || !jobs_.empty(); };
            bool woke = true;
            if (idle_exit_.count() == 0) {
                ready_.wait(lock, has_work);
            } else {
                woke = ready_.wait_for(lock, idle_exit_, has_work);
            }
            --idle_;
            // Idle for long enough.
            if (!woke && threads_.size() > ready_threads_) return leave(id);
            if (jobs_.empty()) {
                if (stopping_) return;
                continue;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
            ++running_;
        }
        try {
            job();
        } catch (...) {
            // A job that lets an exception escape is a programming fault; record it and keep the thread.
            report_current_exception();
        }
        job = nullptr;  // what the job holds goes before the pool counts it done
        std::lock_guard lock(mutex_);
        if (--running_ == 0 && jobs_.empty()) idle_changed_.notify_all();
    }
}

bool ThreadPool::wait_idle_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return idle_changed_.wait_until(lock, deadline, [this] { return running_ == 0 && jobs_.empty(); });
}

ParkedThread::ParkedThread() : pool_(thread_parked ? nullptr : current_pool) {
    if (!pool_) return;
    thread_parked = true;
    pool_->park();
}

ParkedThread::~ParkedThread() {
    if (!pool_) return;
    pool_->unpark();
    thread_parked = false;
}

namespace {
// Generous caps: a thread that waits costs little, and a command that waits for a free thread looks like
// a frozen app. Threads idle for a minute end.
constexpr size_t kMaxWorkers = 256;
constexpr size_t kMaxBlocking = 256;
constexpr std::chrono::milliseconds kIdleExit{60'000};
}  // namespace

Runtime::Runtime() : workers_(kMaxWorkers, 0, kIdleExit), blocking_(kMaxBlocking, 0, kIdleExit) {}

Runtime& Runtime::instance() {
    // Deliberately never destroyed: tasks may still run while static objects are torn down at exit.
    static Runtime* runtime = new Runtime();
    return *runtime;
}

void Runtime::spawn(std::function<void()> task) {
    workers_.post(std::move(task));
}

bool Runtime::wait_idle_until(std::chrono::steady_clock::time_point deadline) {
    // A task may hand blocking work on and end, and blocking work may start a task: both must be idle
    // at one look.
    for (;;) {
        if (!workers_.wait_idle_until(deadline) || !blocking_.wait_idle_until(deadline)) return false;
        if (workers_.wait_idle_until(std::chrono::steady_clock::now())) return true;
    }
}

AppError task_failure_from_current_exception(const std::string& task_name, const char* code) {
    std::string text = report_current_exception();
    return make_app_error_owned(code,
                                task_name + " task failed: task panicked with message \"" + text + "\"");
}

}  // namespace quorvel
