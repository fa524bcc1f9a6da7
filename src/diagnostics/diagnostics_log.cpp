// Diagnostics log writer, reader and panic hook.
#include "diagnostics/diagnostics_log.h"

#include "core/clock.h"
#include "core/os_error.h"
#include "core/private_files.h"
#include "core/utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdint>
#include <mutex>

namespace quorvel {
namespace fs = std::filesystem;

namespace {

struct LogState {
    std::mutex path_mutex;
    std::optional<fs::path> path;
    // Rotation and append happen under this lock so two writers never lose the older log.
    std::mutex write_mutex;
    // The system's reason when the last entry could not be written; under write_mutex.
    std::optional<std::string> write_failure;
};

// The reason a write to the log, or (when it does not exist) a new file in its folder, fails now.
std::optional<std::string> write_refusal(const fs::path& path) {
    const int fd = open_without_links(path, O_WRONLY | O_APPEND);
    if (fd >= 0) {
        ::close(fd);
        return std::nullopt;
    }
    if (errno != ENOENT) return os_error_text(errno);
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    const int probe = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (probe >= 0) {
        ::close(probe);
        return std::nullopt;
    }
    // A file system without unnamed files: the folder's permissions are all there is to go by.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
        if (::access(folder.c_str(), W_OK) == 0) return std::nullopt;
    }
    return os_error_text(errno);
}

LogState& log_state() {
    static LogState* state = new LogState();
    return *state;
}

}  // namespace

void init_diagnostics_log(const fs::path& path) {
    auto& s = log_state();
    std::lock_guard lock(s.path_mutex);
    if (!s.path) s.path = path;
}

std::optional<fs::path> diagnostics_log_path() {
    auto& s = log_state();
    std::lock_guard lock(s.path_mutex);
    return s.path;
}

fs::path rotated_log_path(const fs::path& log) {
    fs::path rotated = log;
    rotated.replace_extension("log.old");
    return rotated;
}

std::string format_diagnostics_entry(std::chrono::system_clock::time_point when, std::string_view kind,
                                     std::string_view message) {
    const std::string time = format_rfc3339_utc(when);
    std::string entry;
    entry.reserve(time.size() + kind.size() + message.size() + 6);
    entry.push_back('[');
    entry.append(time);
    entry.append("] ");
    entry.append(kind);
    entry.append(": ");
    entry.append(message);
    entry.push_back('\n');
    return entry;
}

void append_diagnostics_line(std::string_view kind, std::string_view message) {
    auto path = diagnostics_log_path();
    if (!path) return;
    auto& s = log_state();
    std::lock_guard lock(s.write_mutex);
    std::error_code ec;
    auto size = fs::file_size(*path, ec);
    if (!ec && size > kDiagnosticsRotateBytes) {
        fs::rename(*path, rotated_log_path(*path), ec);
    }
    std::string entry = format_diagnostics_entry(std::chrono::system_clock::now(), kind, message);
    // Never through a link: the log is appended to, and a link would append it to any file of the user's.
    int fd = open_without_links(*path, O_WRONLY | O_APPEND | O_CREAT, kPrivateFileMode);
    if (fd < 0) {
        s.write_failure = os_error_text(errno);
        return;
    }
    size_t written = 0;
    std::optional<std::string> failure;
    while (written < entry.size()) {
        ssize_t n = ::write(fd, entry.data() + written, entry.size() - written);
        if (n <= 0) {
            failure = n < 0 ? os_error_text(errno) : std::string("nothing could be written");
            break;
        }
        written += static_cast<size_t>(n);
    }
    ::close(fd);
    s.write_failure = std::move(failure);
}

std::optional<std::string> diagnostics_log_problem() {
    auto path = diagnostics_log_path();
    if (!path) return std::nullopt;
    auto& s = log_state();
    std::optional<std::string> reason;
    {
        std::lock_guard lock(s.write_mutex);
        reason = s.write_failure;
    }
    if (!reason) reason = write_refusal(*path);
    if (!reason) return std::nullopt;
    return "Quorvel cannot write its diagnostics log at " + path->string() + " (" + *reason +
           "), so problems are not being recorded. Check that its folder exists, that you may write to "
           "it and that the disk has room.";
}

std::string read_diagnostics_text() {
    auto path = diagnostics_log_path();
    if (!path) return "";
    const int fd = open_without_links(*path, O_RDONLY);
    if (fd < 0) return "";
    struct stat st {};
    bool cut = false;
    if (::fstat(fd, &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > kDiagnosticsReadTailBytes) {
        (void)::lseek(fd, static_cast<off_t>(st.st_size - kDiagnosticsReadTailBytes), SEEK_SET);
        cut = true;
    }
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    std::string text = utf8_lossy(bytes);
    if (cut) {
        auto newline = text.find('\n');
        if (newline != std::string::npos) text.erase(0, newline + 1);
    }
    return text;
}

void clear_diagnostics_files() {
    auto path = diagnostics_log_path();
    if (!path) return;
    auto& s = log_state();
    std::lock_guard lock(s.write_mutex);
    std::error_code ec;
    fs::remove(*path, ec);
    fs::remove(rotated_log_path(*path), ec);
}

void panic_log_hook(const PanicInfo& info, const PanicHook& previous) {
    std::string text = info.text.empty() ? "panic" : info.text;
    // Where it was thrown is often not known; the thread it happened on always is.
    if (!info.location.empty() && info.location != "unknown") text += " at " + info.location;
    if (!info.thread.empty()) text += " (thread " + info.thread + ")";
    append_diagnostics_line("PANIC", text + "\n" + info.backtrace);
    if (previous) previous(info);
}

void install_panic_log_hook() {
    auto previous = std::make_shared<PanicHook>();
    *previous = set_panic_hook([previous](const PanicInfo& info) { panic_log_hook(info, *previous); });
}

}  // namespace quorvel
