// One review, take or rebase of a snapshot at a time: each reads the stored maps and the base, changes
// the workbook and stores its own maps, so two at once could store a map the workbook does not hold.
#pragma once

#include <memory>
#include <string>

namespace quorvel {

// Held from construction to destruction; snapshots of other ids are not held up.
class SnapshotLock {
  public:
    explicit SnapshotLock(const std::string& snapshot_id);
    ~SnapshotLock();
    SnapshotLock(const SnapshotLock&) = delete;
    SnapshotLock& operator=(const SnapshotLock&) = delete;

    struct Entry;

  private:
    std::string id_;
    std::shared_ptr<Entry> entry_;
};

}  // namespace quorvel
