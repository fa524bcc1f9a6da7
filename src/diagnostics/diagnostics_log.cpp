// Diagnostics log writer, reader and panic hook.
#include "diagnostics/diagnostics_log.h"

#include "core/clock.h"
#include "core/utf8.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

namespace quorvel {
namespace fs = std::filesystem;

namespace {

struct LogState {
    std::mutex path_mutex;
    std::optional<fs::path> path;
    // Rotation and append happen under this lock so two writers never lose the older log.
    std::mutex write_mutex;
};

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
    int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    size_t written = 0;
    while (written < entry.size()) {
        ssize_t n = ::write(fd, entry.data() + written, entry.size() - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    ::close(fd);
}

std::string read_diagnostics_text() {
    auto path = diagnostics_log_path();
    if (!path) return "";
    std::ifstream in(*path, std::ios::binary);
    if (!in) return "";
    std::error_code ec;
    auto size = fs::file_size(*path, ec);
    bool cut = false;
    if (!ec && size > kDiagnosticsReadTailBytes) {
        in.seekg(static_cast<std::streamoff>(size - kDiagnosticsReadTailBytes));
        cut = true;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
    std::string location = info.location.empty() ? "unknown" : info.location;
    append_diagnostics_line("PANIC", text + " at " + location + "\n" + info.backtrace);
    if (previous) previous(info);
}

void install_panic_log_hook() {
    auto previous = std::make_shared<PanicHook>();
    *previous = set_panic_hook([previous](const PanicInfo& info) { panic_log_hook(info, *previous); });
}

}  // namespace quorvel
