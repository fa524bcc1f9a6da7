// The bridge runner: private work folder, the script and in.json written, one process per call polled
// every 25 ms while its standard error is drained, out.json read back, the folder removed.
#include "excel_live/bridge_runner.h"

#include "core/clock.h"
#include "core/file_write.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "core/private_files.h"
#include "core/runtime.h"
#include "core/utf8.h"
#include "core/white_space.h"
#include "excel_live/host_texts.h"
#include "platform/started_office.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

extern char** environ;

namespace quorvel {
namespace embedded {
extern const unsigned char calc_bridge_py[];
extern const std::size_t calc_bridge_py_size;
}  // namespace embedded

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kScriptName = "calc_bridge.py";

AppError bridge_error(std::string message) {
    return make_app_error_owned(codes::kValidation, std::move(message));
}
AppError system_error(int err) {
    return bridge_error(host_texts::host_error(os_error_text(err)));
}

std::optional<std::string> write_private_file(const fs::path& path, const char* data, std::size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return os_error_text(errno);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return os_error_text(err);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return os_error_text(errno);
    return std::nullopt;
}

// Keeps the last kBridgeStderrKeep bytes of what the script writes.
class StderrTail {
  public:
    void append(const char* data, std::size_t size) {
        text_.append(data, size);
        if (text_.size() > 2 * kBridgeStderrKeep) text_.erase(0, text_.size() - kBridgeStderrKeep);
    }
    // The kept text; a cut in the middle of a character moves to the next character.
    std::string text() const {
        std::string_view view(text_);
        if (view.size() > kBridgeStderrKeep) {
            view.remove_prefix(view.size() - kBridgeStderrKeep);
            while (!view.empty() && (static_cast<unsigned char>(view.front()) & 0xC0) == 0x80)
                view.remove_prefix(1);
        }
        return std::string(view);
    }

  private:
    std::string text_;
};

// Reads what is there without waiting; false once the pipe is closed.
bool drain(int fd, StderrTail& tail) {
    char buffer[16 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            tail.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

struct ProcessEnd {
    bool timed_out = false;
    bool stopped = false;
    int exit_code = -1;  // -1 when ended by a signal
    std::string stderr_text;
};

// This process's environment with `extra` ("NAME=value") in place of any entry of the same name.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> out;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& e) {
            const std::string_view name = std::string_view(e).substr(0, e.find('=') + 1);  // with its "="
            return text.substr(0, name.size()) == name;
        });
        if (!replaced) out.emplace_back(text);
    }
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

Result<ProcessEnd> run_process(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                               const std::vector<std::string>& extra_environment,
                               const std::function<bool()>& stopped) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return system_error(errno);
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);  // its own group, so a time-out ends its children too

    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::vector<std::string> environment = environment_with(extra_environment);
    std::vector<char*> envp;
    for (const auto& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    int spawned = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return system_error(spawned);
    }

    const auto start = Clock::now();
    StderrTail tail;
    bool pipe_open = true;
    ProcessEnd end;
    for (;;) {
        int status = 0;
        pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            int err = errno;
            ::kill(-pid, SIGKILL);
            ::close(fds[0]);
            return system_error(err);
        }
        if (got == pid) {
            if (pipe_open) drain(fds[0], tail);
            end.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        const bool stop = stopped && stopped();
        if (stop || Clock::now() - start > limit) {
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            (stop ? end.stopped : end.timed_out) = true;
            break;
        }
        if (pipe_open) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 25) > 0) pipe_open = drain(fds[0], tail);
        } else {
            ::usleep(25'000);
        }
    }
    ::close(fds[0]);
    end.stderr_text = tail.text();
    return end;
}

Result<std::string> read_output(const fs::path& out_path) {
    FileText file = read_whole_file(out_path);
    if (file.error) return bridge_error(host_texts::host_error(*file.error));
    if (!utf8_valid(file.bytes))
        return bridge_error(host_texts::host_error("stream did not contain valid UTF-8"));
    return std::move(file.bytes);
}

Result<BridgeJson> parse_output(const std::string& text) {
    try {
        return BridgeJson::parse(text);
    } catch (const std::exception& e) {
        return bridge_error(host_texts::host_error(e.what()));
    }
}

AppError failed_run(const std::string& raw_stderr) {
    std::string text =
        utf8_valid(raw_stderr) ? std::string(trim_unicode_white_space(raw_stderr)) : std::string();
    if (text.find(host_texts::kMissingUnoPhrase) != std::string::npos)
        return bridge_error(host_texts::missing_uno());
    return bridge_error(host_texts::unexpected(text));
}

Result<std::string> run_in_folder(const fs::path& folder, const std::string& op, const BridgeJson& input,
                                  const BridgeSettings& settings) {
    const fs::path script = folder / kScriptName, in_path = folder / "in.json",
                   out_path = folder / "out.json";
    if (auto err = write_private_file(script, reinterpret_cast<const char*>(embedded::calc_bridge_py),
                                      embedded::calc_bridge_py_size))
        return bridge_error(host_texts::host_error(*err));
    const std::string in_text = input.dump();
    if (auto err = write_private_file(in_path, in_text.data(), in_text.size()))
        return bridge_error(host_texts::host_error(*err));

    std::vector<std::string> argv;
    if (settings.program) {
        argv = {*settings.program};
    } else {
        argv = {kPython, "-I", script.string()};
    }
    argv.insert(argv.end(), {op, in_path.string(), out_path.string()});
    std::vector<std::string> extra_environment;
    if (settings.started_office_file)
        extra_environment.push_back("QUORVEL_CALC_STARTED_FILE=" + settings.started_office_file->string());
    if (settings.pipe_name) extra_environment.push_back("QUORVEL_CALC_PIPE=" + *settings.pipe_name);
    const auto limit = bridge_time_limit(op, input, in_text.size(), settings.time_limit);
    QV_TRY_ASSIGN(ProcessEnd end, run_process(argv, limit, extra_environment, settings.stopped));
    if (end.stopped) return bridge_error(kBridgeStoppedMessage);
    if (end.timed_out) return bridge_error(host_texts::timed_out(limit));
    if (end.exit_code != 0) return failed_run(end.stderr_text);
    return read_output(out_path);
}

}  // namespace

std::chrono::milliseconds bridge_time_limit(const std::string& op, const BridgeJson& input,
                                            std::size_t input_bytes, std::chrono::milliseconds base) {
    std::uint64_t extra_seconds = input_bytes / kInputBytesPerSecond;
    if (op == "open" && input.is_object()) {
        auto path = input.find("path");
        std::error_code ec;
        if (path != input.end() && path->is_string()) {
            const auto size = fs::file_size(fs::path(path->get<std::string>()), ec);
            if (!ec) extra_seconds += size / kOpenBytesPerSecond;
        }
    }
    return base + std::chrono::seconds(extra_seconds);
}

Result<fs::path> make_bridge_temp_folder(const fs::path& temp_dir, std::string_view stem) {
    PrivateTempFolder made = make_private_temp_folder(temp_dir, stem);
    if (made.failure) return bridge_error(host_texts::host_error(*made.failure));
    return made.path;
}

BridgeSettings bridge_settings_from_env() {
    BridgeSettings settings;
    const char* tmp = std::getenv("TMPDIR");
    settings.temp_dir = (tmp && *tmp == '/') ? fs::path(tmp) : fs::path("/tmp");
    if (const char* program = std::getenv("QUORVEL_CALC_BRIDGE"); program && *program)
        settings.program = program;
    if (auto data_dir = resolve_app_data_dir()) {
        settings.started_office_file = *data_dir / kStartedOfficeFile;
        if (const char* pipe = std::getenv("QUORVEL_CALC_PIPE"); !pipe || !*pipe)
            settings.pipe_name = office_pipe_name(*data_dir);
    }
    return settings;
}

Result<std::string> run_excel_bridge_text(const std::string& op, const BridgeJson& input,
                                          const BridgeSettings& settings) {
    QV_TRY_ASSIGN(fs::path folder, make_bridge_temp_folder(settings.temp_dir, "excel"));
    auto result = run_in_folder(folder, op, input, settings);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return result;
}

Result<BridgeJson> run_excel_bridge(const std::string& op, const BridgeJson& input,
                                    const BridgeSettings& settings) {
    QV_TRY_ASSIGN(std::string text, run_excel_bridge_text(op, input, settings));
    return parse_output(text);
}

Result<BridgeJson> run_excel_bridge(const std::string& op, const BridgeJson& input) {
    return run_excel_bridge(op, input, bridge_settings_from_env());
}

BridgeCall default_bridge_call() {
    return [](const std::string& op, const BridgeJson& input) { return run_excel_bridge(op, input); };
}

BridgeCall default_bridge_call(std::function<bool()> stopped) {
    return [stopped = std::move(stopped)](const std::string& op, const BridgeJson& input) {
        BridgeSettings settings = bridge_settings_from_env();
        settings.stopped = stopped;
        return run_excel_bridge(op, input, settings);
    };
}

BridgeTextCall default_bridge_text_call() {
    return [](const std::string& op, const BridgeJson& input) {
        return run_excel_bridge_text(op, input, bridge_settings_from_env());
    };
}

BridgeTextCall bridge_text_call_of(BridgeCall call) {
    return [call = std::move(call)](const std::string& op, const BridgeJson& input) -> Result<std::string> {
        QV_TRY_ASSIGN(BridgeJson out, call(op, input));
        return out.dump(-1, ' ', false, BridgeJson::error_handler_t::replace);
    };
}

Result<std::string> run_bridge_text_task(const BridgeTextCall& call, const std::string& op,
                                         BridgeJson input) {
    return Runtime::instance().run_blocking<std::string>(
        host_texts::task_name(), codes::kValidation,
        [call, op, input = std::move(input)]() { return call(op, input); });
}

Result<BridgeJson> run_bridge_task(const BridgeCall& call, const std::string& op, BridgeJson input) {
    return Runtime::instance().run_blocking<BridgeJson>(
        host_texts::task_name(), codes::kValidation,
        [call, op, input = std::move(input)]() { return call(op, input); });
}

}  // namespace quorvel
