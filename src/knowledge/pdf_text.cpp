// The text of a PDF, read by quorvel-pdf-reader in a process of its own (knowledge/pdf_reader_protocol.h)
// that is killed once the time limit passes: poppler cannot be stopped inside a page, and a single page
// can take as long as its content asks for.
#include "knowledge/document_text.h"

#include "core/os_error.h"
#include "core/picked_file.h"
#include "core/unique_fd.h"
#include "knowledge/pdf_reader_protocol.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

AppError pdf_failure(std::string_view why) {
    return make_app_error_owned(codes::kIo, "failed to read PDF: " + std::string(why));
}

fs::path executable_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

// The reader at `candidate` when it may be run. One that is missing, or there but not executable, is told
// apart: each needs its own mend.
Result<fs::path> runnable_reader(const fs::path& candidate, bool installed) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    const int err = errno;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0) {
        if (installed)
            return pdf_failure(std::string("the PDF reader ") + kPdfReaderFile +
                               " is missing beside the application (in " + candidate.parent_path().string() +
                               "). Reinstall Quorvel to bring it back.");
        return pdf_failure("the PDF reader " + candidate.string() +
                           " is missing. Reinstall Quorvel to bring it back.");
    }
    if (S_ISDIR(st.st_mode))
        return pdf_failure("the PDF reader " + candidate.string() +
                           " is a folder, not the program. Reinstall Quorvel to bring the program back.");
    return pdf_failure("the PDF reader " + candidate.string() +
                       " is there but may not be run: " + os_error_text(err) +
                       ". Make it executable (chmod +x " + candidate.string() + "), or reinstall Quorvel.");
}

// Beside the executable (the build puts a copy beside the tests and benchmarks too).
Result<fs::path> installed_reader() {
    return runnable_reader(executable_dir() / kPdfReaderFile, true);
}

// What the dynamic loader and the sanitizers read; nothing else of the application's environment.
std::vector<std::string> reader_environment() {
    std::vector<std::string> kept;
    for (const char* name : {"LD_LIBRARY_PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) kept.push_back(std::string(name) + "=" + value);
    }
    return kept;
}

// A started reader: killed and waited for when it goes out of scope, unless it has ended already.
class ReaderProcess {
  public:
    explicit ReaderProcess(pid_t pid) : pid_(pid) {}
    ReaderProcess(const ReaderProcess&) = delete;
    ReaderProcess& operator=(const ReaderProcess&) = delete;
    ~ReaderProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // The wait status once it has ended; nothing while it runs. A process that cannot be waited for
    // (another part of the program took its status) counts as ended with an unknown status.
    std::optional<int> ended() {
        int status = 0;
        const pid_t got = ::waitpid(pid_, &status, WNOHANG);
        if (got == 0 || (got < 0 && errno == EINTR)) return std::nullopt;
        pid_ = -1;
        return got > 0 ? status : -1;
    }

  private:
    pid_t pid_;
};

struct SpawnSettings {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSettings() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;
    ~SpawnSettings() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

// Starts the reader with the PDF as its standard input, `output` as its standard output, standard error
// thrown away, no other descriptor, signals as a fresh process has them and a minimal environment.
Result<pid_t> start_reader(const fs::path& reader, int pdf, int output) {
    SpawnSettings spawn;
    posix_spawn_file_actions_adddup2(&spawn.actions, pdf, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&spawn.actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&spawn.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&spawn.actions, STDERR_FILENO + 1);
#endif
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&spawn.attributes, &none);
    posix_spawnattr_setsigdefault(&spawn.attributes, &defaults);
    posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string program = reader.string();
    std::string parent = std::to_string(::getpid());
    char* argv[] = {program.data(), parent.data(), nullptr};
    std::vector<std::string> environment = reader_environment();
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int failed =
        ::posix_spawn(&pid, program.c_str(), &spawn.actions, &spawn.attributes, argv, envp.data());
    if (failed != 0) return pdf_failure("the PDF reader could not be started: " + os_error_text(failed));
    return pid;
}

std::string end_text(int status) {
    if (status != -1 && WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
    if (status != -1 && WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "its end is unknown";
}

// Milliseconds to wait for at most `left`, rounded up so a wait never ends just short of the deadline.
int poll_timeout(Clock::duration left) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

Result<std::string> read_pdf_text(const std::filesystem::path& path, const PdfReadSettings& settings) {
    const auto deadline = Clock::now() + settings.time_limit;
    auto too_long = [&] {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(settings.time_limit).count();
        return pdf_failure("it takes longer than " + std::to_string(seconds) + " seconds to read");
    };
    if (settings.time_limit <= std::chrono::milliseconds::zero()) return too_long();
    PickedFile file = open_picked_file(path, kPdfFileLimit);
    if (file.error) return pdf_failure(*file.error);
    QV_TRY_ASSIGN(fs::path reader,
                  settings.reader.empty() ? installed_reader() : runnable_reader(settings.reader, false));

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return pdf_failure(os_error_text(errno));
    UniqueFd from_reader(fds[0]);
    UniqueFd to_parent(fds[1]);
    QV_TRY_ASSIGN(pid_t pid, start_reader(reader, file.fd.get(), to_parent.get()));
    ReaderProcess process(pid);
    to_parent.reset();  // the reader's end of the pipe is its own now: closing it there ends our reads
    file.fd.reset();

    std::string output;
    char buffer[64 * 1024];
    for (;;) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return too_long();
        pollfd ready{from_reader.get(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, poll_timeout(left));
        if (polled < 0 && errno != EINTR) return pdf_failure(os_error_text(errno));
        if (polled <= 0) continue;
        const ssize_t n = ::read(from_reader.get(), buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return pdf_failure(os_error_text(errno));
        if (n == 0) break;
        output.append(buffer, static_cast<size_t>(n));
        if (output.size() > kPdfTextLimit)
            return pdf_failure("its text is larger than the " + std::to_string(kPdfTextLimit / kMiB) +
                               " MiB limit");
    }
    // Its output is complete, so the reader is on its way out.
    std::optional<int> status;
    while (!(status = process.ended())) {
        if (Clock::now() >= deadline) return too_long();
        ::usleep(1000);
    }
    if (*status != -1 && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return output;
    if (*status != -1 && WIFEXITED(*status) && WEXITSTATUS(*status) == kPdfReaderRefused)
        return pdf_failure(output);
    return pdf_failure("the PDF reader stopped unexpectedly (" + end_text(*status) + ")");
}

Result<std::string> read_pdf_text(const std::filesystem::path& path, std::chrono::milliseconds time_limit) {
    return read_pdf_text(path, PdfReadSettings{time_limit, {}});
}

}  // namespace quorvel
