// The bounded hand-over between the crawl's fetch threads and the run that classifies: senders wait
// while it is full, the receiver sees the end once every sender is gone, and a receiver that stops
// closes it so later hand-overs are dropped.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace quorvel {

template <typename T>
class BoundedChannel {
  public:
    BoundedChannel(size_t capacity, size_t senders) : capacity_(capacity), senders_(senders) {}

    // Waits for room; false (the item dropped) once the receiver has closed the channel.
    bool send(T item) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
        if (closed_) return false;
        items_.push_back(std::move(item));
        ready_.notify_one();
        return true;
    }

    // One sender is done; the last one ends the stream.
    void drop_sender() {
        std::lock_guard lock(mutex_);
        if (senders_ > 0) --senders_;
        ready_.notify_all();
    }

    // The next item; nothing once the channel is closed, or empty with no sender left.
    std::optional<T> receive() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !items_.empty() || senders_ == 0; });
        if (closed_ || items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        room_.notify_one();
        return item;
    }

    // The receiver stops: queued and later items are dropped and waiting senders released.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        items_.clear();
        room_.notify_all();
        ready_.notify_all();
    }

    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable room_, ready_;
    std::deque<T> items_;
    size_t capacity_;
    size_t senders_;
    bool closed_ = false;
};

}  // namespace quorvel
