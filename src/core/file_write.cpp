// Whole-file writes through a temporary name, the rules for a name the user chose, and whole-file reads.
#include "core/file_write.h"

#include "core/os_error.h"
#include "core/private_files.h"
#include "core/unfinished_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

// Writes all of `bytes` to a new file at `temp`, made with `mode` less the umask, and syncs it; on
// failure `temp` is removed and the system's error answered.
std::optional<int> write_synced(const std::filesystem::path& temp, std::string_view bytes, mode_t mode) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return errno;
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return err;
        }
        written += static_cast<size_t>(n);
    }
    int sync_rc = ::fsync(fd);
    int sync_err = errno;
    int close_rc = ::close(fd);
    if (sync_rc != 0 || close_rc != 0) {
        int err = sync_rc != 0 ? sync_err : errno;
        ::unlink(temp.c_str());
        return err;
    }
    return std::nullopt;
}

// The longest file name most disks take, in bytes.
constexpr size_t kLongestFileName = 255;

std::string already_there(const std::filesystem::path& path) {
    return path.string() +
           " already exists and was left as it is: choose another name, or agree to replace it";
}

// Renames `from` to `to` only when nothing is at `to`: EEXIST when something is.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // A file system without the no-replace rename: a link fails on an existing name just the same.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    // Nor links (FAT, some network shares): the check and the rename are then two steps.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::optional<std::string> destination_folder_fault(const std::filesystem::path& path) {
    const std::filesystem::path folder = std::filesystem::absolute(path).parent_path();
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? std::nullopt
                                   : std::optional<std::string>(folder.string() +
                                                                " is a file, not a folder. Choose a folder "
                                                                "to save in.");
    // The nearest part of the path that is there tells a missing folder from a file in the way.
    for (std::filesystem::path above = folder.parent_path(); !above.empty() && above != above.root_path();
         above = above.parent_path()) {
        if (::stat(above.c_str(), &st) != 0) continue;
        if (!S_ISDIR(st.st_mode))
            return above.string() + " is a file, not a folder. Choose a folder to save in.";
        break;
    }
    return "the folder " + folder.string() +
           " does not exist. Choose a folder that exists, or create it first.";
}

std::string user_file_failure_text(const std::filesystem::path& path, int err) {
    if (err == ENOENT || err == ENOTDIR || err == 0)
        if (auto fault = destination_folder_fault(path)) return *fault;
    std::string name = path.filename().string();
    if (is_temporary_name(name)) name.resize(name.rfind(".tmp-"));  // the file the temporary becomes
    if (err == ENAMETOOLONG || name.size() > kLongestFileName)
        return "the file name is too long (" + std::to_string(name.size()) +
               " bytes). Choose a shorter name.";
    const std::string folder = std::filesystem::absolute(path).parent_path().string();
    if (err == EACCES || err == EPERM)
        return "the folder " + folder +
               " may not be written to. Choose another folder, or ask for write "
               "access to it.";
    if (err == EROFS) return "the folder " + folder + " is on a read-only disk. Choose another folder.";
    if (err == ENOSPC) return os_error_text(err) + ". Free some space, or choose another disk.";
    return os_error_text(err != 0 ? err : EIO);
}

std::optional<std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    UnfinishedFile temp(temporary_name_beside(path));
    if (auto failure = write_synced(temp.path, bytes, kPrivateFileMode)) return os_error_text(*failure);
    if (::rename(temp.path.c_str(), path.c_str()) != 0) return os_error_text(errno);
    temp.keep = true;
    return std::nullopt;
}

std::optional<std::string> destination_refusal(const std::filesystem::path& path, WhenExists when) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;  // nothing there, or the write will say why
    if (when == WhenExists::Refuse) return already_there(path);
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;  // a link to nothing is replaced like a file
    if (S_ISDIR(st.st_mode)) return path.string() + " is a folder";
    // No write permission for anyone counts for the super-user too, whom access() would let through.
    const bool read_only =
        (st.st_mode & 0222) == 0 ||
        (::access(path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM || errno == EROFS));
    if (read_only)
        return path.string() +
               " is read-only and was left as it is: make it writable, or choose another name";
    return std::nullopt;
}

std::optional<std::string> move_into_place(const std::filesystem::path& temporary,
                                           const std::filesystem::path& path, WhenExists when) {
    auto failed = [&](std::string text) {
        ::unlink(temporary.c_str());
        return std::optional<std::string>(std::move(text));
    };
    if (when == WhenExists::Refuse) {
        const int err = rename_no_replace(temporary, path);
        if (err == EEXIST) return failed(already_there(path));
        if (err != 0) return failed(os_error_text(err));
        return std::nullopt;
    }
    if (auto refusal = destination_refusal(path, when)) return failed(std::move(*refusal));
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::chmod(temporary.c_str(), st.st_mode & 07777) != 0)
        return failed(os_error_text(errno));
    if (::rename(temporary.c_str(), path.c_str()) != 0) return failed(os_error_text(errno));
    return std::nullopt;
}

std::optional<std::string> write_user_file(const std::filesystem::path& path, std::string_view bytes,
                                           WhenExists when) {
    if (auto refusal = destination_refusal(path, when)) return refusal;
    UnfinishedFile temp(temporary_name_beside(path));
    if (auto failure = write_synced(temp.path, bytes, kUserFileMode))
        return user_file_failure_text(path, *failure);
    if (auto failure = move_into_place(temp.path, path, when)) return failure;
    temp.keep = true;
    return std::nullopt;
}

FileText read_whole_file(const std::filesystem::path& path) {
    FileText out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out.error = os_error_text(errno);
        return out;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            out.error = os_error_text(errno);
            out.bytes.clear();
            break;
        }
        if (n == 0) break;
        out.bytes.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace quorvel
