// The event hub of browser mode: every event the back end emits, queued for each open /events stream.
#include "shell/browser_server.h"

namespace quorvel {

Status EventHub::deliver(const std::string& name, const std::string& payload_json) {
    std::string frame = "event: " + name + "\ndata: " + payload_json + "\n\n";
    {
        std::lock_guard lock(mutex_);
        for (auto& subscriber : subscribers_)
            subscriber->pending.push_back(frame);
    }
    ready_.notify_all();
    return ok_status();
}

std::shared_ptr<EventHub::Subscriber> EventHub::subscribe() {
    auto subscriber = std::make_shared<Subscriber>();
    std::lock_guard lock(mutex_);
    subscribers_.push_back(subscriber);
    return subscriber;
}

std::shared_ptr<EventHub::Subscriber> EventHub::try_subscribe(std::size_t most) {
    std::lock_guard lock(mutex_);
    if (subscribers_.size() >= most) return nullptr;
    auto subscriber = std::make_shared<Subscriber>();
    subscribers_.push_back(subscriber);
    return subscriber;
}

void EventHub::unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
    std::lock_guard lock(mutex_);
    subscribers_.remove(subscriber);
}

std::deque<std::string> EventHub::take(const std::shared_ptr<Subscriber>& subscriber,
                                       std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return closed_ || !subscriber->pending.empty(); });
    std::deque<std::string> frames;
    if (!closed_) frames.swap(subscriber->pending);
    return frames;
}

void EventHub::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

bool EventHub::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace quorvel
