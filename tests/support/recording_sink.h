// An event sink that keeps every event it is given, for tests that check what was announced.
#pragma once

#include "core/events.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::testing {

class RecordingSink : public EventSink {
  public:
    Status deliver(const std::string& name, const std::string& payload) override {
        std::lock_guard lock(mutex);
        events.emplace_back(name, payload);
        return ok_status();
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;  // (name, payload) in delivery order
};

}  // namespace quorvel::testing
