// The process-wide table of snapshot locks; an entry lives while someone holds or waits for it.
#include "excel_live/snapshot_lock.h"

#include <map>
#include <mutex>

namespace quorvel {

struct SnapshotLock::Entry {
    std::mutex mutex;
    int users = 0;
};

namespace {

std::mutex& table_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, std::shared_ptr<SnapshotLock::Entry>>& table() {
    static std::map<std::string, std::shared_ptr<SnapshotLock::Entry>> entries;
    return entries;
}

}  // namespace

SnapshotLock::SnapshotLock(const std::string& snapshot_id) : id_(snapshot_id) {
    {
        std::lock_guard<std::mutex> guard(table_mutex());
        auto& slot = table()[id_];
        if (!slot) slot = std::make_shared<Entry>();
        ++slot->users;
        entry_ = slot;
    }
    entry_->mutex.lock();
}

SnapshotLock::~SnapshotLock() {
    entry_->mutex.unlock();
    std::lock_guard<std::mutex> guard(table_mutex());
    if (--entry_->users == 0) table().erase(id_);
}

}  // namespace quorvel
