// The data folder's lock file, taken with flock.
#include "core/data_folder_lock.h"

#include "core/private_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace quorvel {

DataFolderLock& DataFolderLock::operator=(DataFolderLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

DataFolderLock::~DataFolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

Result<DataFolderLock> lock_data_folder(const std::filesystem::path& data_dir) {
    auto failure = [&](const std::string& reason) {
        return make_app_error_owned(codes::kIo,
                                    "cannot lock the data folder " + data_dir.string() + ": " + reason);
    };
    // Its mode is set-up's to close, once it has closed what an earlier version left open in it.
    if (auto made = make_missing_private_folders(data_dir)) return failure(*made);
    if (auto refused = data_folder_refusal(data_dir))
        return make_app_error_owned(codes::kValidation, std::move(*refused));
    const std::filesystem::path file = data_dir / "quorvel.lock";
    const int fd = open_without_links(file, O_RDWR | O_CREAT, kPrivateFileMode);
    if (fd < 0) return failure(std::strerror(errno));
    DataFolderLock lock(fd);
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno == EWOULDBLOCK)
            return make_app_error_owned(
                codes::kValidation, "Quorvel is already running with the data folder " + data_dir.string());
        return failure(std::strerror(errno));
    }
    return lock;
}

}  // namespace quorvel
