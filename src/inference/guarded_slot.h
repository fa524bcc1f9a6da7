// A value behind a mutex that stays poisoned once a holder unwinds with an exception while holding it,
// the same rule as the database lock (core/db_handle.h).
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvel {

template <typename T>
class GuardedSlot {
  public:
    class Guard {
      public:
        explicit Guard(GuardedSlot& slot)
            : slot_(&slot), lock_(slot.mutex_), exceptions_at_lock_(std::uncaught_exceptions()) {}
        Guard(Guard&& other) noexcept
            : slot_(std::exchange(other.slot_, nullptr)),
              lock_(std::move(other.lock_)),
              exceptions_at_lock_(other.exceptions_at_lock_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (slot_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_lock_)
                slot_->poisoned_.store(true);
        }
        T& operator*() const { return slot_->value_; }
        T* operator->() const { return &slot_->value_; }

      private:
        GuardedSlot* slot_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_lock_;
    };

    // Waits for the lock; nothing when the slot is poisoned (the lock is then released at once).
    std::optional<Guard> lock() {
        Guard guard(*this);
        if (poisoned_.load()) return std::nullopt;
        return std::optional<Guard>(std::move(guard));
    }
    bool poisoned() const { return poisoned_.load(); }

  private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_{};
};

}  // namespace quorvel
