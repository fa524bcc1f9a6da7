// Process-wide values that set-up stores once (the application handle lives in core/global_app.h):
// the user's Documents folder. A second set keeps the first value.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

namespace quorvel {

template <typename T>
class SetOnce {
  public:
    // Returns false, discarding `value`, when a value is already set.
    bool set(T value) {
        std::lock_guard lock(mutex_);
        if (value_) return false;
        value_ = std::move(value);
        return true;
    }
    std::optional<T> get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

  private:
    mutable std::mutex mutex_;
    std::optional<T> value_;
};

// Never destroyed: a task on the runtime's pools may still read it while static objects are torn down
// at exit.
inline SetOnce<std::filesystem::path>& DOCUMENTS_DIR = *new SetOnce<std::filesystem::path>();

}  // namespace quorvel
