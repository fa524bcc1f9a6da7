// One running app per data folder: an exclusive lock on "quorvel.lock" inside it, held for the life of
// the process, so two instances never run two auto-sync loops or write the same pool files at once.
#pragma once

#include "core/app_error.h"

#include <filesystem>

namespace quorvel {

// The held lock; released when destroyed, or by the system when the process ends (a crash too).
class DataFolderLock {
  public:
    DataFolderLock() = default;
    DataFolderLock(DataFolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    DataFolderLock& operator=(DataFolderLock&& other) noexcept;
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;
    ~DataFolderLock();

  private:
    friend Result<DataFolderLock> lock_data_folder(const std::filesystem::path& data_dir);
    explicit DataFolderLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Creates the folder when missing and takes the lock without waiting. VALIDATION_ERROR "Quorvel is
// already running with the data folder {dir}" when another process holds it; IO_ERROR "cannot lock the
// data folder {dir}: {reason}" when the folder or the lock file cannot be made; VALIDATION_ERROR with
// data_folder_refusal's text for a folder of another user's, or one that others may write. The descriptor is
// not inherited by programs the app starts, and a restart (which re-executes the process) releases it.
Result<DataFolderLock> lock_data_folder(const std::filesystem::path& data_dir);

}  // namespace quorvel
