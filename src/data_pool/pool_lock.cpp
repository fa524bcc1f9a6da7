// The per-pool locks: a map of live mutexes that drops an entry once nobody holds or waits for it.
#include "data_pool/pool_lock.h"

#include <algorithm>
#include <unordered_map>

namespace quorvel {

namespace {

struct PoolLockTable {
    std::mutex mutex;
    std::unordered_map<std::string, std::weak_ptr<std::mutex>> locks;
};

PoolLockTable& lock_table() {
    static PoolLockTable table;
    return table;
}

std::shared_ptr<std::mutex> mutex_for(const std::string& pool_id) {
    PoolLockTable& table = lock_table();
    std::lock_guard guard(table.mutex);
    // Dead entries are swept as new ones arrive, so the map stays as small as the pools in use.
    for (auto it = table.locks.begin(); it != table.locks.end();) {
        it = it->second.expired() && it->first != pool_id ? table.locks.erase(it) : std::next(it);
    }
    std::shared_ptr<std::mutex> live = table.locks[pool_id].lock();
    if (!live) {
        live = std::make_shared<std::mutex>();
        table.locks[pool_id] = live;
    }
    return live;
}

}  // namespace

PoolLock::~PoolLock() {
    // Released in the reverse order of taking.
    while (!held_.empty())
        held_.pop_back();
}

PoolLock lock_pool(std::string_view pool_id) {
    return lock_pools({std::string(pool_id)});
}

PoolLock lock_pools(std::vector<std::string> pool_ids) {
    std::sort(pool_ids.begin(), pool_ids.end());
    pool_ids.erase(std::unique(pool_ids.begin(), pool_ids.end()), pool_ids.end());
    PoolLock out;
    for (const std::string& id : pool_ids) {
        std::shared_ptr<std::mutex> mutex = mutex_for(id);
        std::unique_lock<std::mutex> lock(*mutex);
        out.held_.push_back({std::move(mutex), std::move(lock)});
    }
    return out;
}

}  // namespace quorvel
