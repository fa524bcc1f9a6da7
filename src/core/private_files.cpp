// Owner-only folders and files in the data folder.
#include "core/private_files.h"

#include "core/clock.h"
#include "core/os_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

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

// Makes the missing folders of `folder`, each 0700, and answers what is at `folder` (the link itself
// unless `follow_last`).
std::optional<std::string> make_missing_folders(const fs::path& folder, struct stat& st,
                                                bool follow_last = true) {
    if (folder.empty()) return os_error_text(ENOENT);
    fs::path made;
    for (const fs::path& part : folder) {
        made /= part;
        if (::mkdir(made.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return os_error_text(errno);
    }
    if ((follow_last ? ::stat(folder.c_str(), &st) : ::lstat(folder.c_str(), &st)) != 0)
        return os_error_text(errno);
    if (S_ISLNK(st.st_mode)) return "it is a link, and Quorvel follows no link in its own folders";
    if (!S_ISDIR(st.st_mode)) return os_error_text(ENOTDIR);
    return std::nullopt;
}

std::string octal_mode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

struct UmaskHolds {
    std::mutex mutex;
    int count = 0;
    mode_t before = 0;
};

UmaskHolds& umask_holds() {
    static UmaskHolds* holds = new UmaskHolds();
    return *holds;
}

}  // namespace

PrivateUmaskHold::PrivateUmaskHold() {
    UmaskHolds& holds = umask_holds();
    std::lock_guard lock(holds.mutex);
    if (holds.count++ == 0) holds.before = ::umask(kGroupAndOthers);
}

PrivateUmaskHold::~PrivateUmaskHold() {
    UmaskHolds& holds = umask_holds();
    std::lock_guard lock(holds.mutex);
    if (--holds.count == 0) ::umask(holds.before);
}

std::optional<std::string> make_missing_private_folders(const fs::path& folder) {
    struct stat st {};
    return make_missing_folders(folder, st);
}

std::optional<std::string> make_private_folder(const fs::path& folder) {
    struct stat st {};
    if (auto failure = make_missing_folders(folder, st, false)) return failure;
    if (st.st_uid != ::geteuid()) return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if ((st.st_mode & 07777) != kPrivateFolderMode && ::chmod(folder.c_str(), kPrivateFolderMode) != 0)
        return os_error_text(errno);
    return std::nullopt;
}

PrivateTempFolder make_private_temp_folder(const fs::path& temp_dir, std::string_view stem,
                                           const std::function<std::string()>& random_part) {
    constexpr int kTries = 16;
    int err = EEXIST;
    for (int i = 0; i < kTries; ++i) {
        std::string random;
        if (random_part) {
            random = random_part();
        } else {
            static const char* hex = "0123456789abcdef";
            for (unsigned char b : random_bytes(16)) {
                random += hex[b >> 4];
                random += hex[b & 0x0f];
            }
        }
        const fs::path folder =
            temp_dir / ("quorvel-" + std::to_string(::geteuid()) + "-" + std::string(stem) + "-" + random);
        // mkdir makes a new folder or fails: what it makes is this user's, with no one else's links in it.
        if (::mkdir(folder.c_str(), kPrivateFolderMode) == 0) return {folder, std::nullopt};
        err = errno;
        if (err != EEXIST) break;
    }
    return {{}, os_error_text(err)};
}

std::optional<std::string> data_folder_refusal(const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
    const std::string named = "The data folder " + folder.string();
    if (!S_ISDIR(st.st_mode)) return named + " is not a folder";
    if (st.st_uid != ::geteuid())
        return named + " belongs to another user (uid " + std::to_string(st.st_uid) +
               "), who could read or replace what Quorvel keeps there: Quorvel uses only a data folder of "
               "its own user's (set QUORVEL_DATA_DIR to another folder)";
    if ((st.st_mode & 022) != 0)
        return named + " can be written by other users (mode " + octal_mode(st.st_mode) +
               "), who could put links in place of what Quorvel keeps there: make it yours alone (chmod "
               "700 " +
               folder.string() + ") and start again";
    return std::nullopt;
}

std::optional<std::string> make_folder_private(const fs::path& folder,
                                               const std::function<bool(std::string_view name)>& made_here) {
    // A folder that is already 0700 was closed at an earlier start, or made so, and everything made in it
    // since was made owner-only: there is nothing to walk. A new folder has nothing in it either.
    struct stat top_st {};
    if (::stat(folder.c_str(), &top_st) != 0 || !S_ISDIR(top_st.st_mode) ||
        (top_st.st_mode & 07777) == kPrivateFolderMode)
        return make_private_folder(folder);
    std::optional<std::string> first;
    auto close = [&](const fs::path& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return false;  // gone meanwhile
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return false;
        if (remove_shared_bits(path, st) != 0 && !first) first = os_error_text(errno);
        return S_ISDIR(st.st_mode);
    };
    std::error_code ec;
    for (fs::directory_iterator top(folder, ec); !ec && top != fs::directory_iterator(); top.increment(ec)) {
        if (!made_here(top->path().filename().string()) || !close(top->path())) continue;
        std::error_code below;
        fs::recursive_directory_iterator it(top->path(), fs::directory_options::skip_permission_denied,
                                            below);
        for (const fs::recursive_directory_iterator end; !below && it != end; it.increment(below))
            close(it->path());
        if (below && !first) first = below.message();
    }
    if (ec && !first) first = ec.message();
    // Closed last, so that a start stopped during the walk walks again the next time.
    if (auto failure = make_private_folder(folder); failure && !first) first = failure;
    return first;
}

bool make_file_private(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    return remove_shared_bits(path, st) == 0;
}

int open_without_links(const fs::path& path, int flags, mode_t mode) {
    const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    const int folder = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return -1;
    const int fd = ::openat(folder, path.filename().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    const int err = errno;
    ::close(folder);
    errno = err;
    return fd;
}

std::FILE* open_private_file(const fs::path& path, bool append) {
    const int flags = O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC);
    const int fd = open_without_links(path, flags, kPrivateFileMode);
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
