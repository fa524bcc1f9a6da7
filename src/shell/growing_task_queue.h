// The HTTP server's task queue: threads start as connections arrive, up to a cap, instead of all of
// them before the server's first answer; `ready` of them start with the queue.
#pragma once

#include "core/runtime.h"

#include <httplib.h>

#include <cstddef>
#include <functional>
#include <memory>

namespace quorvel {

class GrowingTaskQueue : public httplib::TaskQueue {
  public:
    explicit GrowingTaskQueue(std::size_t max_threads, std::size_t ready = 0)
        : pool_(std::make_unique<ThreadPool>(max_threads, ready)) {}

    void enqueue(std::function<void()> fn) override { pool_->post(std::move(fn)); }

    // Runs what is queued, then joins the threads.
    void shutdown() override { pool_.reset(); }

  private:
    std::unique_ptr<ThreadPool> pool_;
};

}  // namespace quorvel
