// One lock per pool id for the whole process. Whatever writes, swaps or removes a pool's file (a build,
// a sync's swap, a pool delete, a connection delete) holds it, so a delete cannot interleave with a
// rebuild and leave a file without its row. Readers take none: a pool file only changes by a rename.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Holds the locks of one or more pools until it is destroyed.
class PoolLock {
  public:
    PoolLock() = default;
    PoolLock(PoolLock&&) noexcept = default;
    PoolLock& operator=(PoolLock&&) noexcept = default;
    PoolLock(const PoolLock&) = delete;
    PoolLock& operator=(const PoolLock&) = delete;
    ~PoolLock();

  private:
    friend PoolLock lock_pools(std::vector<std::string> pool_ids);
    struct Held {
        std::shared_ptr<std::mutex> mutex;
        std::unique_lock<std::mutex> lock;  // released before the mutex it refers to
    };
    std::vector<Held> held_;
};

// Waits for the pool's lock.
PoolLock lock_pool(std::string_view pool_id);

// Waits for the locks of every id, each once, always in sorted order, so two holders of several pools
// cannot deadlock.
PoolLock lock_pools(std::vector<std::string> pool_ids);

}  // namespace quorvel
