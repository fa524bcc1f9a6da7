// Ending the office the Calc bridge started, checked by its command line first.
#include "platform/started_office.h"

#include "core/clock.h"
#include "core/file_write.h"
#include "core/private_files.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvel {

namespace {

struct NamedOffice {
    pid_t pid = 0;
    std::string pipe;
    std::string profile_arg;  // "-env:UserInstallation=..." when the bridge gave one
};

std::optional<NamedOffice> read_named_office(const std::filesystem::path& file) {
    FileText text = read_whole_file(file);
    if (text.error) return std::nullopt;
    auto json = nlohmann::json::parse(text.bytes, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    auto pid = json.find("pid");
    auto pipe = json.find("pipe");
    if (pid == json.end() || !pid->is_number_integer() || pipe == json.end() || !pipe->is_string())
        return std::nullopt;
    const auto number = pid->get<std::int64_t>();
    if (number <= 1 || number > 0x3fffffff) return std::nullopt;
    NamedOffice office{static_cast<pid_t>(number), pipe->get<std::string>(), {}};
    if (office.pipe.empty()) return std::nullopt;
    if (auto profile = json.find("profile_arg"); profile != json.end() && profile->is_string())
        office.profile_arg = profile->get<std::string>();
    return office;
}

std::string proc_file(pid_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The state letter and process group of /proc/{pid}/stat; none when the process is gone.
struct ProcState {
    char state = '?';
    pid_t group = 0;
};
std::optional<ProcState> proc_state(pid_t pid) {
    const std::string stat = proc_file(pid, "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 1));
    ProcState out;
    pid_t parent = 0;
    if (!(rest >> out.state >> parent >> out.group)) return std::nullopt;
    return out;
}

bool alive(pid_t pid) {
    auto state = proc_state(pid);
    return state && state->state != 'Z' && state->state != 'X';
}

bool is_the_started_office(pid_t pid, const NamedOffice& office) {
    const std::string cmdline = proc_file(pid, "cmdline");
    std::vector<std::string> args;
    for (size_t start = 0; start < cmdline.size();) {
        size_t end = cmdline.find('\0', start);
        if (end == std::string::npos) end = cmdline.size();
        args.push_back(cmdline.substr(start, end - start));
        start = end + 1;
    }
    auto has = [&](const std::string& arg) { return std::find(args.begin(), args.end(), arg) != args.end(); };
    return has("--headless") && has("--accept=pipe,name=" + office.pipe + ";urp;") &&
           (office.profile_arg.empty() || has(office.profile_arg));
}

// The whole group when the office leads one (the bridge starts it in a session of its own), so the
// program it runs under its launcher ends too.
void signal_office(pid_t pid, int signal) {
    auto state = proc_state(pid);
    if (state && state->group == pid) {
        ::kill(-pid, signal);
    } else {
        ::kill(pid, signal);
    }
}

constexpr std::string_view kPipePrefix = "quorvel-calc-";

bool is_kept_pipe_name(std::string_view name) {
    if (!name.starts_with(kPipePrefix) || name.size() != kPipePrefix.size() + 32) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kPipePrefix.size()), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Nothing there yet, or this user's own socket (an office of ours listening, or one that has gone).
bool pipe_is_free_or_ours(const std::filesystem::path& pipe_folder, const std::string& name) {
    const std::filesystem::path socket =
        pipe_folder / ("OSL_PIPE_" + std::to_string(::getuid()) + "_" + name);
    struct stat st {};
    if (::lstat(socket.c_str(), &st) != 0) return errno == ENOENT;
    return S_ISSOCK(st.st_mode) && st.st_uid == ::getuid();
}

std::string new_pipe_name() {
    static const char* hex = "0123456789abcdef";
    std::string name(kPipePrefix);
    for (unsigned char b : random_bytes(16)) {
        name += hex[b >> 4];
        name += hex[b & 0x0f];
    }
    return name;
}

}  // namespace

std::string office_pipe_name(const std::filesystem::path& data_dir,
                             const std::filesystem::path& pipe_folder) {
    const std::filesystem::path file = data_dir / kOfficePipeFile;
    std::string kept;
    if (const int fd = open_without_links(file, O_RDONLY); fd >= 0) {
        char buffer[64];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        if (n > 0) kept.assign(buffer, static_cast<size_t>(n));
        while (!kept.empty() && kept.back() == '\n')
            kept.pop_back();
    }
    if (is_kept_pipe_name(kept) && pipe_is_free_or_ours(pipe_folder, kept)) return kept;
    std::string name = new_pipe_name();
    for (int i = 0; i < 8 && !pipe_is_free_or_ours(pipe_folder, name); ++i)
        name = new_pipe_name();
    // Not kept (a full disk): this run uses it all the same, and the next one picks again.
    (void)write_file_atomically(file, name + "\n");
    return name;
}

StartedOfficeEnd end_started_office(const std::filesystem::path& data_dir, std::chrono::milliseconds grace,
                                    const std::function<void()>& before_end) {
    const std::filesystem::path file = data_dir / kStartedOfficeFile;
    const std::optional<NamedOffice> office = read_named_office(file);
    std::error_code ignored;
    if (!office) {
        std::filesystem::remove(file, ignored);
        return StartedOfficeEnd::NoneNamed;
    }
    StartedOfficeEnd outcome = StartedOfficeEnd::Gone;
    if (alive(office->pid) && is_the_started_office(office->pid, *office)) {
        if (before_end) before_end();
        signal_office(office->pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + grace;
        while (alive(office->pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (alive(office->pid)) signal_office(office->pid, SIGKILL);
        outcome = StartedOfficeEnd::Ended;
    }
    std::filesystem::remove(file, ignored);
    return outcome;
}

namespace {

// A LibreOffice of this user: its program is soffice, soffice.bin or the oosplash launcher.
bool office_of_this_user_runs(const std::filesystem::path& proc) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(proc, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() ||
            !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        struct stat st {};
        if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != ::getuid()) continue;
        std::ifstream in(it->path() / "cmdline", std::ios::binary);
        std::string program;
        std::getline(in, program, '\0');
        const std::string base = std::filesystem::path(program).filename().string();
        if (base == "soffice" || base == "soffice.bin" || base == "oosplash") return true;
    }
    return false;
}

std::string this_host() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// "{user's full name},{system user},{host},{date},{profile URL};": the fields of an office's lock file.
std::vector<std::string> lock_fields(const std::string& text) {
    std::vector<std::string> fields;
    std::string field;
    for (char c : text) {
        if (c == ',') {
            fields.push_back(field);
            field.clear();
        } else if (c != '\n' && c != '\r') {
            field += c;
        }
    }
    fields.push_back(field);
    return fields;
}

std::string system_user() {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
    return found->pw_name ? found->pw_name : "";
}

}  // namespace

std::size_t remove_left_office_locks(const std::filesystem::path& folder, const std::filesystem::path& proc) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) return 0;
    if (office_of_this_user_runs(proc)) return 0;
    const std::string host = this_host();
    const std::string user = system_user();
    std::size_t removed = 0;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(".~lock.") || !name.ends_with('#') || !it->is_regular_file(error)) continue;
        FileText text = read_whole_file(it->path());
        if (text.error || text.bytes.size() > 4096) continue;
        const std::vector<std::string> fields = lock_fields(text.bytes);
        if (fields.size() < 3 || fields[2] != host || (!user.empty() && fields[1] != user)) continue;
        std::error_code ignored;
        if (std::filesystem::remove(it->path(), ignored)) ++removed;
    }
    return removed;
}

}  // namespace quorvel
