// Whole-file writes through a temporary name, and whole-file reads.
#include "core/file_write.h"

#include "core/clock.h"
#include "core/os_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace quorvel {

namespace {
std::string temp_suffix() {
    static const char* const hex = "0123456789abcdef";
    std::string out = ".tmp-";
    for (unsigned char b : random_bytes(6)) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}
}  // namespace

std::optional<std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::path temp = path;
    temp += temp_suffix();
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return os_error_text(errno);
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return os_error_text(err);
        }
        written += static_cast<size_t>(n);
    }
    int sync_rc = ::fsync(fd);
    int sync_err = errno;
    int close_rc = ::close(fd);
    if (sync_rc != 0 || close_rc != 0) {
        int err = sync_rc != 0 ? sync_err : errno;
        ::unlink(temp.c_str());
        return os_error_text(err);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return os_error_text(err);
    }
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
