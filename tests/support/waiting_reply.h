// A reply channel that records the answer of one call and lets the test wait for it.
#pragma once

#include "lib/dispatcher.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace quorvel::testing {

class WaitingReply : public ReplyChannel {
  public:
    void resolve(const std::string& text) override { record(true, text); }
    void reject(const std::string& text) override { record(false, text); }

    // (resolved, text) once answered, or nothing within `limit`.
    std::optional<std::pair<bool, std::string>> wait_for(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        if (!done_.wait_for(lock, limit, [&] { return answers_ > 0; })) return std::nullopt;
        return std::pair(resolved_, text_);
    }
    // (resolved, text), or (false, "") when no answer came within `limit`.
    std::pair<bool, std::string> wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return wait_for(limit).value_or(std::pair(false, std::string()));
    }
    // How many times the call was answered (once, when the dispatcher keeps its word).
    int answers() {
        std::lock_guard lock(mutex_);
        return answers_;
    }

  private:
    void record(bool resolved, const std::string& text) {
        std::lock_guard lock(mutex_);
        ++answers_;
        resolved_ = resolved;
        text_ = text;
        done_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable done_;
    int answers_ = 0;
    bool resolved_ = false;
    std::string text_;
};

}  // namespace quorvel::testing
