// The application-wide states the shell keeps, one per type, found by type.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace quorvel {

class StateRegistry {
  public:
    template <typename T>
    void manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        states_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
    }

    template <typename T>
    std::shared_ptr<T> get() const {
        return std::static_pointer_cast<T>(get_raw(std::type_index(typeid(T))));
    }

    std::shared_ptr<void> get_raw(std::type_index type) const {
        std::lock_guard lock(mutex_);
        auto it = states_.find(type);
        return it == states_.end() ? nullptr : it->second;
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace quorvel
