// The default-browser opener: xdg-open run directly (no shell), its exit watched briefly.
#include "platform/url_opener.h"

#include "core/ascii_case.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace quorvel {

namespace {

bool is_web_address(const std::string& url) {
    auto starts = [&](const char* prefix) {
        size_t n = std::strlen(prefix);
        if (url.size() <= n) return false;
        for (size_t i = 0; i < n; ++i)
            if (ascii_lower(url[i]) != prefix[i]) return false;
        return true;
    };
    return starts("http://") || starts("https://");
}

constexpr auto kExitWatch = std::chrono::seconds(5);

}  // namespace

Status open_url_with_program(const std::string& url, const std::string& program) {
    if (!is_web_address(url))
        return make_app_error(codes::kValidation, "only http and https addresses can be opened");
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0)
        return make_app_error_owned(codes::kIo, "could not run " + program + ": " + std::strerror(rc));

    auto until = std::chrono::steady_clock::now() + kExitWatch;
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ok_status();
            if (WIFEXITED(status))
                return make_app_error_owned(
                    codes::kIo, program + " exited with status " + std::to_string(WEXITSTATUS(status)));
            return make_app_error_owned(codes::kIo, program + " ended abnormally");
        }
        if (done < 0 && errno != EINTR) return ok_status();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still running: reap it whenever it ends.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return ok_status();
}

UrlOpener default_url_opener() {
    return [](const std::string& url) { return open_url_with_program(url); };
}

}  // namespace quorvel
