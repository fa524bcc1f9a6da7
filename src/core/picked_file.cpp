// Opening and reading the files a user picks.
#include "core/picked_file.h"

#include "core/os_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace quorvel {

namespace {

std::string quoted(const std::filesystem::path& path) {
    return "\"" + path.string() + "\"";
}

// The refusal of a file that is not a regular one, or nothing for a regular file.
std::optional<std::string> refuse_kind(const std::filesystem::path& path, mode_t mode) {
    if (S_ISREG(mode)) return std::nullopt;
    const char* what = "a special file";
    if (S_ISFIFO(mode)) what = "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) what = "a device";
    if (S_ISSOCK(mode)) what = "a socket";
    if (S_ISDIR(mode)) what = "a folder";
    return quoted(path) + " is not a regular file (it is " + what + ")";
}

std::optional<std::string> refuse(const std::filesystem::path& path, const struct stat& st,
                                  const FileLimit& limit) {
    if (auto kind = refuse_kind(path, st.st_mode)) return kind;
    if (static_cast<std::uint64_t>(st.st_size) > limit.bytes) return file_limit_text(path, limit);
    return std::nullopt;
}

}  // namespace

std::string file_limit_text(const std::filesystem::path& path, const FileLimit& limit) {
    const std::string size = limit.bytes % kMiB == 0 ? std::to_string(limit.bytes / kMiB) + " MiB"
                                                     : std::to_string(limit.bytes) + "-byte";
    return quoted(path) + " is larger than the " + size + " limit for " + limit.kind;
}

PickedFile open_picked_file(const std::filesystem::path& path, const FileLimit& limit) {
    PickedFile out;
    // Looked at before it is opened, so a device is never opened at all.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        out.error = os_error_text(errno);
        return out;
    }
    if ((out.error = refuse(path, st, limit))) return out;
    // Without O_NONBLOCK, opening a FIFO swapped in since the look waits for a writer.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        out.error = os_error_text(errno);
        return out;
    }
    if (::fstat(fd.get(), &st) != 0) {
        out.error = os_error_text(errno);
        return out;
    }
    if ((out.error = refuse(path, st, limit))) return out;
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        out.error = os_error_text(errno);
        return out;
    }
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.fd = std::move(fd);
    return out;
}

std::optional<std::string> check_picked_file(const std::filesystem::path& path, const FileLimit& limit) {
    return open_picked_file(path, limit).error;
}

PickedBytes read_picked_file(const std::filesystem::path& path, const FileLimit& limit) {
    PickedBytes out;
    PickedFile file = open_picked_file(path, limit);
    if (file.error) {
        out.error = std::move(file.error);
        return out;
    }
    out.bytes.reserve(static_cast<size_t>(file.size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            out.error = os_error_text(errno);
            break;
        }
        if (n == 0) break;
        if (out.bytes.size() + static_cast<size_t>(n) > limit.bytes) {
            out.error = file_limit_text(path, limit);
            break;
        }
        out.bytes.append(buf, static_cast<size_t>(n));
    }
    if (out.error) out.bytes = std::string();
    return out;
}

}  // namespace quorvel
