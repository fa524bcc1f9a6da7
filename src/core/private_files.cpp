// Owner-only folders and files in the data folder.
#include "core/private_files.h"

#include "core/os_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quorvel {
namespace fs = std::filesystem;

namespace {

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kGroupAndOthers = 077;

// Takes group and other bits off what `st` describes at `path`, when this user owns it.
int remove_shared_bits(const fs::path& path, const struct stat& st) {
    if (st.st_uid != ::geteuid() || (st.st_mode & kGroupAndOthers) == 0) return 0;
    return ::chmod(path.c_str(), st.st_mode & 0700);
}

}  // namespace

std::optional<std::string> make_private_folder(const fs::path& folder) {
    if (folder.empty()) return os_error_text(ENOENT);
    fs::path made;
    for (const fs::path& part : folder) {
        made /= part;
        if (::mkdir(made.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return os_error_text(errno);
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return os_error_text(errno);
    if (!S_ISDIR(st.st_mode)) return os_error_text(ENOTDIR);
    if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != kPrivateFolderMode &&
        ::chmod(folder.c_str(), kPrivateFolderMode) != 0)
        return os_error_text(errno);
    return std::nullopt;
}

std::optional<std::string> make_folder_private(const fs::path& folder) {
    if (auto failure = make_private_folder(folder)) return failure;
    std::optional<std::string> first;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return ec.message();
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            if (!first) first = ec.message();
            break;
        }
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;  // gone meanwhile
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
        if (remove_shared_bits(it->path(), st) != 0 && !first) first = os_error_text(errno);
    }
    return first;
}

bool make_file_private(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    return remove_shared_bits(path, st) == 0;
}

std::FILE* open_private_file(const fs::path& path, bool append) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    const int fd = ::open(path.c_str(), flags, kPrivateFileMode);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, append ? "ab" : "wb");
    if (!file) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return file;
}

}  // namespace quorvel
